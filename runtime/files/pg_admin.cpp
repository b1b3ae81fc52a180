// What an administrator does to a catalogue on a server, beyond what KX Shell does itself: make it
// owned by one role with the grants of the others (kxdata init), and tell when that no longer holds
// (kxdata check).
#include <memory>

#include "runtime/files/pg_session.h"
#include "runtime/files/pg_sql.h"
#include "runtime/files/pg_store.h"

namespace kx {

namespace {

// A role's name goes into the statements' text (GRANT takes no parameter): only names of small
// letters, digits and '_' are taken, and always in double quotes.
bool plainName(const std::string& name) {
  if (name.empty() || name.size() > 63 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string ident(const std::string& name) { return "\"" + name + "\""; }

FileStatus runAll(PgSession& session, const std::vector<std::string>& statements, long& count) {
  std::vector<Request> requests;
  for (const std::string& s : statements) requests.push_back({&s, false, {}});
  std::vector<Result> results;
  FileStatus status = session.exchange(requests, results, count);
  if (!status.ok()) session.rollback(count);
  return status;
}

// Tables and sequences of the schema that belong to another role than the owner go to the owner
// (an identity's sequence goes with its table), and so does the schema.
std::string ownershipToOwner(const std::string& owner) {
  const std::string o = ident(owner);
  return "DO $$DECLARE r record; BEGIN "
         "IF to_regnamespace('kxshell') IS NULL THEN RETURN; END IF; "
         "IF (SELECT nspowner FROM pg_namespace WHERE nspname = 'kxshell') <> '" +
         o + "'::regrole THEN ALTER SCHEMA kxshell OWNER TO " + o +
         "; END IF; "
         "FOR r IN SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
         "WHERE n.nspname = 'kxshell' AND c.relkind IN ('r', 'p', 'S', 'v', 'm') AND c.relowner <> '" +
         o +
         "'::regrole AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = c.oid AND d.deptype = 'i') "
         "LOOP EXECUTE format('ALTER TABLE kxshell.%I OWNER TO %s', r.relname, '" +
         o +
         "'); END LOOP; "
         // The functions of the triggers run as their owner, who must own the sequence they move.
         "FOR r IN SELECT p.oid::regprocedure AS f FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
         "WHERE n.nspname = 'kxshell' AND p.proowner <> '" +
         o + "'::regrole LOOP EXECUTE format('ALTER FUNCTION %s OWNER TO %s', r.f, '" + o + "'); END LOOP; END$$";
}

}  // namespace

FileStatus preparePgCatalogue(const std::string& conninfo, const std::vector<FileDecl>& files,
                              const CatalogueRoles& roles, std::vector<std::string>& said) {
  for (const std::string* r : {&roles.owner, &roles.editor, &roles.sender})
    if (!plainName(*r))
      return FileStatus::failure(kFileError,
                                 "the role name \"" + *r + "\" is not a plain one: small letters, digits and _ only");
  if (roles.owner == roles.editor || roles.owner == roles.sender || roles.editor == roles.sender)
    return FileStatus::failure(kFileError, "the owner, the editor and the sender must be three roles");

  std::shared_ptr<PgSession> session = pgSession(conninfo);
  std::vector<std::unique_ptr<PgStore>> stores;
  for (const FileDecl& d : files) stores.push_back(std::make_unique<PgStore>(d, session));
  // The first open connects, with the settings every connection takes.
  FileStatus status = stores.front()->open();
  if (!status.ok() && status.code != kFileNotFound && status.code != kKeysDamaged && status.code != kMemoMissing)
    return status;
  // SET ROLE holds for a session: behind a pooler in transaction mode the next transaction may
  // run on another backend, as another role.
  if (session->pooled())
    return FileStatus::failure(kFileError, "kxdata init needs a connection straight to the server, not a pooler");
  long count = 0;
  // A schema made by whoever connected first is given to the owner; that takes the owner or a
  // superuser, as does everything after it.
  if (FileStatus s = runAll(*session, {kBegin, ownershipToOwner(roles.owner), kCommit}, count); !s.ok())
    return FileStatus::failure(s.code, "cannot give the catalogue to " + roles.owner + ": " + s.text);
  // From here on what is made belongs to the owner, whoever connected.
  if (FileStatus s = runAll(*session, {"SET ROLE " + ident(roles.owner)}, count); !s.ok())
    return FileStatus::failure(s.code, "cannot act as " + roles.owner + ": " + s.text);

  // For the find: where the database lets the owner make it (a trusted extension since
  // PostgreSQL 13), else a superuser may; without it the find reads every record. Made before the
  // files, whose key rebuild makes the find indexes where it is there.
  const FileStatus trigram = runAll(*session, {"CREATE EXTENSION IF NOT EXISTS pg_trgm"}, count);

  for (std::size_t i = 0; i < files.size(); ++i) {
    PgStore& store = *stores[i];
    status = store.open();
    if (status.code == kFileNotFound) {
      status = store.create();
      if (status.ok()) said.push_back("made " + files[i].fileName);
    } else if (status.code == kKeysDamaged) {
      status = store.buildKeys();
      if (status.ok()) said.push_back("rebuilt the keys of " + files[i].fileName);
    }
    if (!status.ok()) return FileStatus::failure(status.code, files[i].fileName + ": " + status.text);
  }

  const std::string s = "kxshell", o = ident(roles.owner), e = ident(roles.editor), r = ident(roles.sender);
  const std::string defaults = "ALTER DEFAULT PRIVILEGES FOR ROLE " + o + " IN SCHEMA " + s + " GRANT ";
  status = runAll(*session,
                  {
                      kBegin,
                      // The tables made now and those made later alike: the send log, the find.
                      "GRANT USAGE ON SCHEMA " + s + " TO " + e + ", " + r,
                      "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + s + " TO " + e,
                      // A copy or an import sets where the positions go on.
                      "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA " + s + " TO " + e,
                      "GRANT SELECT ON ALL TABLES IN SCHEMA " + s + " TO " + r,
                      // Behind a pooler a list asks the sequence its triggers move.
                      "GRANT SELECT ON ALL SEQUENCES IN SCHEMA " + s + " TO " + r,
                      defaults + "SELECT ON SEQUENCES TO " + r,
                      defaults + "SELECT, INSERT, UPDATE, DELETE ON TABLES TO " + e,
                      defaults + "USAGE, SELECT, UPDATE ON SEQUENCES TO " + e,
                      defaults + "SELECT ON TABLES TO " + r,
                      // Whoever sends adds to the send log and completes the entry.
                      "DO $$BEGIN IF to_regclass('kxshell.sendlog') IS NOT NULL THEN "
                      "GRANT SELECT, INSERT, UPDATE ON kxshell.sendlog TO " +
                          r + "; END IF; END$$",
                      kCommit,
                  },
                  count);
  if (!status.ok()) return FileStatus::failure(status.code, "cannot grant: " + status.text);
  said.push_back("the catalogue belongs to " + roles.owner + "; " + roles.editor + " may change it, " + roles.sender +
                 " may read it and send");

  if (trigram.ok())
    said.push_back("the extension pg_trgm is there");
  else
    said.push_back("the extension pg_trgm is not made (" + trigram.text +
                   "): a superuser can make it with CREATE EXTENSION pg_trgm, and kxdata init again the find's "
                   "indexes");
  return {};
}

FileStatus checkPgAccess(const std::string& conninfo, std::vector<std::string>& problems) {
  PgSession session(conninfo);
  long count = 0;
  if (FileStatus s = session.connect(count); !s.ok()) return s;
  // Each row one fault and its mending statement. The catalogue's tables and the send log; a
  // role is an editor where it may add to a table of the catalogue.
  static const std::string kFaults = R"SQL(
WITH s AS (SELECT oid, nspowner, nspacl FROM pg_namespace WHERE nspname = 'kxshell'),
t AS (SELECT c.oid, c.relname, c.relowner, c.relacl FROM pg_class c, s
      WHERE c.relnamespace = s.oid AND c.relkind IN ('r', 'p')
        AND c.relname IN ('reports', 'instruct', 'rozodi', 'sendlog')),
granted AS (SELECT a.grantee FROM s, aclexplode(s.nspacl) a
            UNION SELECT a.grantee FROM t, aclexplode(t.relacl) a WHERE a.grantee <> t.relowner),
roles AS (SELECT DISTINCT g.grantee AS r, quote_ident(pg_get_userbyid(g.grantee)) AS name,
                 EXISTS (SELECT 1 FROM t WHERE t.relname <> 'sendlog'
                           AND has_table_privilege(g.grantee, t.oid, 'INSERT')) AS editor
          FROM granted g, s WHERE g.grantee <> s.nspowner AND g.grantee <> 0),
owner AS (SELECT quote_ident(pg_get_userbyid(nspowner)) AS name FROM s),
needed AS (SELECT roles.*, t.oid AS tab, t.relname, p.priv, p.n FROM roles, t,
             unnest(CASE WHEN t.relname = 'sendlog' THEN ARRAY['SELECT', 'INSERT', 'UPDATE']
                         WHEN roles.editor THEN ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE']
                         ELSE ARRAY['SELECT'] END) WITH ORDINALITY p(priv, n)),
later AS (SELECT a.grantee, a.privilege_type FROM pg_default_acl d, s, aclexplode(d.defaclacl) a
          WHERE d.defaclrole = s.nspowner AND d.defaclnamespace = s.oid AND d.defaclobjtype = 'r')
SELECT 'kxshell.' || t.relname || ' belongs to ' || quote_ident(pg_get_userbyid(t.relowner)) ||
       ', not to the schema''s owner ' || owner.name || ': ALTER TABLE kxshell.' || t.relname ||
       ' OWNER TO ' || owner.name
  FROM t, s, owner WHERE t.relowner <> s.nspowner
UNION ALL
SELECT name || ' may not ' || string_agg(priv, ', ' ORDER BY n) || ' kxshell.' || relname || ': GRANT ' ||
       string_agg(priv, ', ' ORDER BY n) || ' ON kxshell.' || relname || ' TO ' || name
  FROM needed WHERE NOT has_table_privilege(r, tab, priv) GROUP BY name, relname
UNION ALL
SELECT 'kxshell.' || t.relname || ' tells no list of its changes (its trigger ' || t.relname ||
       '_changed is missing or disabled): kxdata init makes it again'
  FROM t WHERE NOT EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = t.oid AND g.tgname = t.relname || '_changed'
                             AND g.tgenabled IN ('O', 'A'))
UNION ALL
SELECT name || ' may not read kxshell.' || c.relname || ', which a list asks behind a pooler: GRANT SELECT ON kxshell.' ||
       c.relname || ' TO ' || name
  FROM roles, pg_class c, s
 WHERE c.relnamespace = s.oid AND c.relkind = 'S' AND c.relname LIKE '%\_changes'
   AND NOT has_sequence_privilege(r, c.oid, 'SELECT')
UNION ALL
SELECT name || ' has grants in the schema kxshell but may not use it: GRANT USAGE ON SCHEMA kxshell TO ' || name
  FROM roles, s WHERE NOT has_schema_privilege(r, s.oid, 'USAGE')
UNION ALL
SELECT 'the tables ' || owner.name || ' makes later are not granted to ' || roles.name ||
       ': ALTER DEFAULT PRIVILEGES FOR ROLE ' || owner.name || ' IN SCHEMA kxshell GRANT ' ||
       CASE WHEN editor THEN 'SELECT, INSERT, UPDATE, DELETE' ELSE 'SELECT' END || ' ON TABLES TO ' || roles.name
  FROM roles, owner
 WHERE EXISTS (SELECT 1 FROM unnest(CASE WHEN editor THEN ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE']
                                         ELSE ARRAY['SELECT'] END) p(priv)
               WHERE NOT EXISTS (SELECT 1 FROM later WHERE later.grantee = roles.r
                                   AND later.privilege_type = p.priv))
UNION ALL
SELECT quote_ident(pg_get_userbyid(a.grantee)) || ' may make tables in the schema kxshell, which only its owner ' ||
       'should: REVOKE CREATE ON SCHEMA kxshell FROM ' || quote_ident(pg_get_userbyid(a.grantee))
  FROM s, aclexplode(s.nspacl) a
 WHERE a.privilege_type = 'CREATE' AND a.grantee <> s.nspowner AND a.grantee <> 0
ORDER BY 1)SQL";
  std::vector<Result> results;
  if (FileStatus s = session.exchange({{&kFaults, false, {}}}, results, count); !s.ok()) return s;
  const PGresult* r = results.front().get();
  for (int i = 0, n = PQntuples(r); i < n; ++i) problems.push_back(PQgetvalue(r, i, 0));
  return {};
}

}  // namespace kx
