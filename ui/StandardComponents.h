// The component kinds of the window's stored description.
#pragma once

#include "ui/FormReader.h"

namespace firma::ui {

const ComponentRegistry& standardComponents();

}  // namespace firma::ui
