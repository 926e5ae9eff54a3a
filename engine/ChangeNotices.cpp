// Putting the change trigger on server tables (Admin.h: installChangeNotices).
#include "engine/Admin.h"
#include "engine/ServerAlias.h"
#include "engine/pg/Schema.h"
#include "engine/pg/Watch.h"
#include "engine/core/Values.h"

namespace firma::engine {

using namespace detail;

Status installChangeNotices(const TableLocation& where, std::vector<std::string>* tables) {
    if (tables) {
        tables->clear();
    }
    if (!where.onServer()) {
        return Status::ok();
    }
    std::shared_ptr<PgConnection> conn;
    std::string alias;
    Status s = connectServerAlias(where.configPath, where.alias, where.login, &conn, &alias);
    if (!s) {
        return s;
    }
    std::vector<std::string> names;
    if (!serverTableName(where.table).empty()) {
        names.push_back(where.table);
    } else {
        PgResult r;
        s = conn->exec("SELECT name FROM firma_tables ORDER BY name", &r, "Alias: " + alias);
        if (s.code() == Code::TableNotFound) {
            return Status::ok();  // no Firma table there at all
        }
        if (!s) {
            return s;
        }
        for (int i = 0; i < r.rows(); ++i) {
            names.emplace_back(r.text(i, 0));
        }
    }
    for (const std::string& name : names) {
        const std::string path = serverTablePath(alias, name);
        const std::string context = tableContext(path);
        PgResult r;
        s = conn->exec("BEGIN", &r, context);
        PgTable table;
        if (s) {
            s = readPgTable(*conn, name, path, &table);
        }
        if (s) {
            s = installPgChangeTrigger(*conn, table, context);
        }
        if (s) {
            s = conn->exec("COMMIT", &r, context);
        }
        if (!s) {
            conn->rollbackIfOpen();
            return s;
        }
        if (tables) {
            tables->push_back(table.name);
        }
    }
    return Status::ok();
}

}  // namespace firma::engine
