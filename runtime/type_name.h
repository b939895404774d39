#pragma once

#include <QString>
#include <typeinfo>

namespace kestrune::runtime {

// The readable C++ name of a type ("kestrune::app::SettingsService"), for error texts.
QString readableTypeName(const std::type_info& type);

}  // namespace kestrune::runtime
