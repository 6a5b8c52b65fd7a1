-- One game transaction as SQL: the read of the player's document with its version, then in one
-- database transaction the update "if the version is still v" with a new version, and the record of
-- the commit's id and answer that makes a repeated commit apply once. Each pgbench client plays its
-- own player (doc_id 'pgbench<client_id>'); :doc is the record as the service stores it.
\set commit random(1, 9000000000000000000)
SELECT fields, version FROM documents WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id \gset
BEGIN;
UPDATE documents SET fields = :doc, version = nextval('doc_versions')
  WHERE collection = 'GameData' AND doc_id = 'pgbench' || :client_id AND version = :version;
INSERT INTO commits (user_id, commit_id, status, answer)
  VALUES ('pgbench' || :client_id, :commit, 200, '{"version":1}');
COMMIT;
