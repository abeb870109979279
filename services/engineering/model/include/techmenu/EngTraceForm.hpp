#ifndef TECHMENU_ENGTRACEFORM_HPP
#define TECHMENU_ENGTRACEFORM_HPP

// The forms in which the engineering menu writes views, widgets, layouts and
// identifiers to its trace: one string per trace line.
#include <interfaces/DSYSEngineeringTypes.hpp>

#include <string>
#include <vector>

namespace EngTraceForm
{
// "MENU_ZYAS", ...; "MENU_???" for an unknown value.
std::string menuIdName(int menu);
// "MODE_VISIBLE", ...; "MODE_???".
std::string modeName(int mode);
// "VIEW_ROOT", "VIEW_CURRENT"; "VIEW_???" for every other id.
std::string viewIdName(int id);
char const* boolText(bool value);

std::string layout(DSYSEngineeringTypes::Layout const& layout);
// One line for one widget.
std::string widget(DSYSEngineeringTypes::GuiContainer const& container);
std::vector<std::string> widgets(DSYSEngineeringTypes::GuiContainerVector const& containers);
// The view's line, then one line per widget.
std::vector<std::string> view(DSYSEngineeringTypes::View const& view);
} // namespace EngTraceForm

#endif
