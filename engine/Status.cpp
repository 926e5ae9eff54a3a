#include "engine/Status.h"
namespace firma::engine { std::string statusText(Code) { return {}; } }
