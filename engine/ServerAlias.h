// Inside the engine: the aliases of TYPE = POSTGRES and the server driver's connections:
//   SERVER NAME     host name, or the directory of the server's Unix socket
//   PORT            port number (default 5432)
//   DATABASE NAME   the database on the server (default: the user's name)
//   USER NAME       who connects; a login may name another
// The password is never part of an alias: it comes from the login, or, when the login leaves it
// empty, from the user's standard libpq password file (~/.pgpass, $PGPASSFILE) or service file.
#pragma once

#include <memory>
#include <string>

#include "engine/Config.h"
#include "engine/Engine.h"
#include "engine/pg/Connection.h"

namespace firma::engine::detail {

// The connection parameters of a server alias with a login's answers.
PgParams serverParams(const AliasSection& alias, const Login& login);

// Connects to the server of the alias `aliasName` in the configuration `configPath` (empty:
// defaultConfigPath()), for administration. UnknownAlias, or ConfigError for an alias that is
// not a server's. *canonical receives the alias's name as the file writes it.
Status connectServerAlias(const std::string& configPath, const std::string& aliasName,
                          const Login& login, std::shared_ptr<PgConnection>* out,
                          std::string* canonical);

}  // namespace firma::engine::detail
