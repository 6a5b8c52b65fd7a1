-- The statements pinata-server sends for one read and one commit of a player's document, one round
-- trip each, as it sends them (server/DocumentService.cpp): the same work as commit.sql, split the
-- service's way. Run beside commit.sql, the difference between the two is what the split costs.
-- The service passes the version of a commit's later writes as $4; for the first it is null.
\set commit random(1, 9000000000000000000)
SELECT fields, version FROM documents WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id;
BEGIN;
SELECT fields, version FROM documents WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id FOR UPDATE;
INSERT INTO documents (collection, doc_id, fields, version)
  VALUES ('GameData', 'pgbench' || :client_id, :doc, COALESCE(NULL::bigint, nextval('doc_versions')))
  ON CONFLICT (collection, doc_id) DO UPDATE SET fields = EXCLUDED.fields, version = EXCLUDED.version
  RETURNING version;
INSERT INTO commits (user_id, commit_id, status, answer)
  VALUES ('pgbench' || :client_id, :commit, 200, '{"version":1}');
COMMIT;
