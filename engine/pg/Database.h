// Inside the server driver: a database that is a PostgreSQL server. The engine reaches it
// through an alias of TYPE = POSTGRES, whose settings engine/ServerAlias.h turns into the
// parameters given here.
#pragma once

#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/pg/Connection.h"

namespace firma::engine::detail {

// Connects with `params` (its password is wiped afterwards) and gives the database on the
// server, its statements held to `limits`; `alias` names it in errors.
Status openServerDatabase(std::shared_ptr<EngineShared> shared, PgParams params,
                          const std::string& alias, Limits limits,
                          std::unique_ptr<Database>* out);

}  // namespace firma::engine::detail
