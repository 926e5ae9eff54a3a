/*
 * Builds the SQL that keeps a table's row count and change stamp in slots, and the query that
 * reads them back. keepPgRowCount installs the functions, then the triggers and fresh slots, and
 * last stores the triggers' fingerprint; that order matters, since the fingerprint is computed
 * from what is then in place. pgKeptCountQuery computes it anew from the same SQL text, so that
 * setup and reading agree on how it is made.
 */
#include "engine/pg/RowCount.h"

#include "engine/core/Keyset.h"
#include "engine/core/Values.h"
#include "engine/pg/ColumnTypes.h"

namespace firma::engine::detail {

namespace {

// One function per trigger, shared by every table (TG_ARGV[0] is the table's id).
std::string countFunction(const char* name, const std::string& body) {
    // The body runs as one plpgsql block and returns NULL, which an AFTER trigger may do because
    // its result is ignored. CREATE OR REPLACE lets each setup run this again, and SET search_path
    // FROM CURRENT stores the path of the session that creates the function.
    return std::string("CREATE OR REPLACE FUNCTION ") + name +
           "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT "
           "AS $firma$ BEGIN " + body + " RETURN NULL; END $firma$; REVOKE EXECUTE ON FUNCTION " +
           name + "() FROM PUBLIC;";
}

std::string slotUpdate(const std::string& rowsChange) {
    // A process with id 4711 writes slot 4711 % 32 = 7. One slot may go below zero, when its
    // process deletes rows that were counted in another; only the sum over the slots is the
    // table's count.
    return "UPDATE firma_row_counts SET row_count = row_count" + rowsChange +
           ", changes = changes + 1 WHERE table_id = TG_ARGV[0]::integer AND slot = "
           "pg_backend_pid() % " + std::to_string(kCountSlots) + ";";
}

const std::string& countFunctions() {
    static const std::string sql =
        countFunction("firma_rows_added", slotUpdate(" + (SELECT count(*) FROM firma_new)")) +
        countFunction("firma_rows_removed", slotUpdate(" - (SELECT count(*) FROM firma_old)")) +
        countFunction("firma_keys_changed", slotUpdate("")) +
        countFunction("firma_rows_cleared",
                      "UPDATE firma_row_counts SET row_count = 0, changes = changes + 1 "
                      "WHERE table_id = TG_ARGV[0]::integer;");
    return sql;
}

// The fingerprint of the triggers of the table named by the text parameter `$n`.
std::string fingerprint(const char* param) {
    // Ordering by trigger name makes the text the same each time. With none of the triggers left,
    // string_agg gives NULL and so does md5, and a comparison with NULL selects no rows.
    return std::string(
               "(SELECT md5(string_agg(pg_get_triggerdef(g.oid) || ' ' || g.tgenabled::text || ' ' || "
               "p.prosrc || ' ' || p.prosecdef::text, ';' ORDER BY g.tgname)) FROM pg_trigger g "
               "JOIN pg_proc p ON p.oid = g.tgfoid WHERE g.tgrelid = to_regclass(quote_ident(") +
           param + "::text)) AND g.tgname IN ('firma_rows_added', 'firma_rows_removed', "
           "'firma_keys_changed', 'firma_rows_cleared'))";
}

Status exec(PgConnection& conn, const std::string& sql, const std::string& context) {
    PgResult r;
    return conn.exec(sql, &r, context);
}

}  // namespace

const char* const kRowCountTables =
    "CREATE TABLE IF NOT EXISTS firma_row_counts ("
    " table_id integer NOT NULL REFERENCES firma_tables (id) ON DELETE CASCADE,"
    " slot integer NOT NULL,"
    " row_count bigint NOT NULL,"
    " changes bigint NOT NULL,"
    " PRIMARY KEY (table_id, slot));"
    "ALTER TABLE firma_tables ADD COLUMN IF NOT EXISTS count_check text";

Status keepPgRowCount(PgConnection& conn, int tableId, const std::string& sqlTable,
                      const std::vector<std::string>& keyColumns, const std::string& context) {
    const std::string table = quoteIdent(sqlTable);
    const std::string id = std::to_string(tableId);
    // Writers wait until the count and the triggers are there together.
    Status s = exec(conn, std::string(kRowCountTables) + "; LOCK TABLE " + table +
                              " IN SHARE MODE; " + countFunctions(),
                    context);
    // IS DISTINCT FROM sees a change from or to NULL, where <> would yield NULL and leave the
    // trigger unfired.
    std::string keysChanged = "OLD." + PgDialect::rowid() + " IS DISTINCT FROM NEW." + PgDialect::rowid();
    for (const auto& c : keyColumns) {
        keysChanged += " OR OLD." + quoteIdent(c) + " IS DISTINCT FROM NEW." + quoteIdent(c);
    }
    const std::string on = " ON " + table + " ";
    const std::string args = "('" + id + "')";
    if (s) {
        // The old slots are deleted before the new ones go in, as (table_id, slot) is the primary
        // key. A table of 1000 rows starts with 1000 in slot 0 and 0 in slots 1 to 31.
        s = exec(conn,
                 "DROP TRIGGER IF EXISTS firma_rows_added" + on + "; DROP TRIGGER IF EXISTS "
                 "firma_rows_removed" + on + "; DROP TRIGGER IF EXISTS firma_keys_changed" + on +
                     "; DROP TRIGGER IF EXISTS firma_rows_cleared" + on + "; "
                 "CREATE TRIGGER firma_rows_added AFTER INSERT" + on +
                     "REFERENCING NEW TABLE AS firma_new FOR EACH STATEMENT EXECUTE FUNCTION "
                     "firma_rows_added" + args + "; "
                 "CREATE TRIGGER firma_rows_removed AFTER DELETE" + on +
                     "REFERENCING OLD TABLE AS firma_old FOR EACH STATEMENT EXECUTE FUNCTION "
                     "firma_rows_removed" + args + "; "
                 "CREATE TRIGGER firma_keys_changed AFTER UPDATE" + on + "FOR EACH ROW WHEN (" +
                     keysChanged + ") EXECUTE FUNCTION firma_keys_changed" + args + "; "
                 "CREATE TRIGGER firma_rows_cleared AFTER TRUNCATE" + on +
                     "FOR EACH STATEMENT EXECUTE FUNCTION firma_rows_cleared" + args + "; "
                 "DELETE FROM firma_row_counts WHERE table_id = " + id + "; "
                 "INSERT INTO firma_row_counts (table_id, slot, row_count, changes) "
                     "SELECT " + id + ", s, CASE WHEN s = 0 THEN (SELECT count(*) FROM " + table +
                     ") ELSE 0 END, 0 FROM generate_series(0, " + std::to_string(kCountSlots - 1) +
                     ") AS s",
                 context);
    }
    if (s) {
        PgResult r;
        s = conn.query(SqlStatement{"UPDATE firma_tables SET count_check = " + fingerprint("$2") +
                                        " WHERE id = $1",
                                    {sqlInt(tableId), sqlText(sqlTable)}},
                       &r, context);
    }
    return s;
}

const std::string& pgKeptCountQuery() {
    // An aggregate without GROUP BY yields one row even when the join matches nothing, and its
    // sums are then NULL. Slots holding 1000, 5 and -3 read as 1002.
    static const std::string sql =
        "SELECT sum(n.row_count)::text, sum(n.changes)::text FROM firma_row_counts n "
        "JOIN firma_tables t ON t.id = n.table_id WHERE n.table_id = $1 AND t.count_check = " +
        fingerprint("$2");
    return sql;
}

}  // namespace firma::engine::detail
