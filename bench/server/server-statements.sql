-- The statements pinata-server sends for one read and one commit of a player's document, as it
-- sends them (server/DocumentService.cpp): the read, then the commit in two flights of libpq's
-- pipeline mode (BEGIN with the row lock; the write, the commit's record and COMMIT). The same work
-- as commit.sql, split the service's way: the difference between the two is what the split costs.
\set commit random(1, 9000000000000000000)
SELECT fields, version FROM documents WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id;
\startpipeline
BEGIN;
SELECT fields, version FROM documents WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id FOR UPDATE;
\endpipeline
\startpipeline
INSERT INTO documents (collection, doc_id, fields, version)
  VALUES ('GameData', 'pgbench' || :client_id, :doc, nextval('doc_versions'))
  ON CONFLICT (collection, doc_id) DO UPDATE SET fields = EXCLUDED.fields, version = EXCLUDED.version
  RETURNING version;
INSERT INTO commits (user_id, commit_id, status, answer)
  VALUES ('pgbench' || :client_id, :commit, 200, '{"version":' || currval('doc_versions') || '}')
  RETURNING answer;
COMMIT;
\endpipeline
