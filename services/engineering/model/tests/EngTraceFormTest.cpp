// The trace forms of views, widgets, layouts and identifiers.
#include "EngTestValues.hpp"

#include <techmenu/EngTraceForm.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace DSYSEngineeringTypes;

using engtest::strings;
using engtest::widgetOf;

namespace
{
// Builds one value for each widget tag from 1 to 13 and compares the text EngTraceForm makes of it
// with a complete literal, so separators and trailing blanks are part of what is checked. The
// helper here sets the tag and lets a callback fill the member that belongs to it. The tests after
// the widget table cover the layout and the order of lines of a whole view, then the names of
// identifiers, including the fallback for unknown values.
GuiContainer container(int tag, std::function<void(GuiContainer&)> const& fill)
{
    GuiContainer c;
    c.tag = tag;
    fill(c);
    return c;
}

} // namespace

TEST(EngTraceForm, EveryWidgetHasItsLine)
{
    struct SCase
    {
        GuiContainer value;
        std::string line;
    };
    // The tag decides which member is printed, so tag and filled member have to change together.
    // The common part, label, mode and id, is the same for the widgets from tag 2 on.
    SCase const cases[] = {
        {container(1,
                   [](GuiContainer& c)
                   {
                       // A reference shows only label and id. Its mode is set here and does not
                       // appear in the line.
                       c.viewReference.id = 4;
                       c.viewReference.label = "Sub";
                       c.viewReference.mode = MODE_SELECTABLE;
                   }),
         "ViewReference: [Sub, 4]"},
        {container(2,
                   [](GuiContainer& c)
                   {
                       c.checkBox = widgetOf<CheckBox>(2, "C", MODE_VISIBLE);
                       c.checkBox.on = true;
                   }),
         "CheckBox: [label=C, mode=MODE_VISIBLE, id=2]; on=true"},
        {container(2, [](GuiContainer& c) { c.checkBox = widgetOf<CheckBox>(2, "C", static_cast<Mode>(9)); }),
         "CheckBox: [label=C, mode=MODE_???, id=2]; on=false"},
        {container(3, [](GuiContainer& c) { c.button = widgetOf<Button>(3, "B", MODE_SELECTABLE); }),
         "Button: [label=B, mode=MODE_SELECTABLE, id=3]; on=false"},
        {container(4,
                   [](GuiContainer& c)
                   {
                       // The index comes before the entries, and "; " follows the last entry too,
                       // so the line ends with a blank.
                       c.choices = widgetOf<Choices>(4, "Ch", MODE_SELECTABLE);
                       c.choices.entries = strings({"a", "b"});
                       c.choices.index = 1;
                   }),
         "Choices: [label=Ch, mode=MODE_SELECTABLE, id=4]; index=1; a; b; "},
        {container(5,
                   [](GuiContainer& c)
                   {
                       // Unlike the choices, the entries are separated by commas, again with one
                       // after the last. The index is not set here and prints as 0.
                       c.list = widgetOf<List>(5, "L", MODE_MODIFIABLE);
                       c.list.entries = strings({"x", "y"});
                       c.list.dropDown = true;
                   }),
         "List: [label=L, mode=MODE_MODIFIABLE, id=5]; index=0; dropDown=true; entries=x, y, "},
        {container(6,
                   [](GuiContainer& c)
                   {
                       c.textField = widgetOf<TextField>(6, "T", MODE_MODIFIABLE);
                       c.textField.text = "hello";
                   }),
         "TextField: [label=T, mode=MODE_MODIFIABLE, id=6]; text=hello"},
        {container(7,
                   [](GuiContainer& c)
                   {
                       c.textArea = widgetOf<TextArea>(7, "A", MODE_UNKNWON);
                       c.textArea.text = "two words";
                   }),
         "TextArea: [label=A, mode=MODE_UNKNWON, id=7]; text=two words"},
        {container(8,
                   [](GuiContainer& c)
                   {
                       // The line has the value before the maximum, whatever the order of
                       // assignment here.
                       c.progressBar = widgetOf<ProgressBar>(8, "P", MODE_VISIBLE);
                       c.progressBar.maximum = 100;
                       c.progressBar.value = 42;
                   }),
         "ProgressBar: [label=P, mode=MODE_VISIBLE, id=8]; value=42; maximum=100"},
        {container(9,
                   [](GuiContainer& c)
                   {
                       c.slider = widgetOf<Slider>(9, "S", MODE_MODIFIABLE);
                       c.slider.tickMarks = 10;
                       c.slider.position = 3;
                   }),
         "Slider: [label=S, mode=MODE_MODIFIABLE, id=9]; position=3; tickMarks=10"},
        {container(10,
                   [](GuiContainer& c)
                   {
                       // The cells are printed as one flat sequence, 2 columns by 2 rows giving
                       // four. Unlike the entries of a list, the last cell has no separator after
                       // it.
                       c.table = widgetOf<Table>(10, "Tb", MODE_VISIBLE);
                       c.table.cells = strings({"a", "b", "c", "d"});
                       c.table.columns = 2;
                       c.table.rows = 2;
                   }),
         "Table: [label=Tb, mode=MODE_VISIBLE, id=10]; columns=2, rows=2; a, b, c, d"},
        {container(11,
                   [](GuiContainer& c)
                   {
                       // The buttons are printed with their complete own lines, mode and on state
                       // included, each followed by "; ". The index belongs to the group and is
                       // separate from the on state of its buttons.
                       c.buttonsGroup = widgetOf<ButtonsGroup>(11, "G", MODE_SELECTABLE);
                       c.buttonsGroup.buttons.push_back(widgetOf<Button>(1, "b1", MODE_SELECTABLE));
                       Button on = widgetOf<Button>(2, "b2", MODE_VISIBLE);
                       on.on = true;
                       c.buttonsGroup.buttons.push_back(on);
                       c.buttonsGroup.index = 1;
                   }),
         "ButtonsGroup: [label=G, mode=MODE_SELECTABLE, id=11]; index=1; Button: [label=b1, mode=MODE_SELECTABLE, "
         "id=1]; on=false; Button: [label=b2, mode=MODE_VISIBLE, id=2]; on=true; "},
        {container(12,
                   [](GuiContainer& c)
                   {
                       c.icon = widgetOf<Icon>(12, "I", MODE_VISIBLE);
                       c.icon.file = "/x.png";
                   }),
         "Icon: [label=I, mode=MODE_VISIBLE, id=12]; file=/x.png"},
        {container(13,
                   [](GuiContainer& c)
                   {
                       c.integersInterval = widgetOf<IntegersInterval>(13, "N", MODE_MODIFIABLE);
                       c.integersInterval.lowerBound = -5;
                       c.integersInterval.upperBound = 5;
                   }),
         "IntegersInterval: [label=N, mode=MODE_MODIFIABLE, id=13]; [-5 <= 0 >= 5] "},
    };
    for (SCase const& c : cases)
    {
        EXPECT_EQ(c.line, EngTraceForm::widget(c.value));
    }
}

TEST(EngTraceForm, ViewIsItsLineThenOneLinePerWidget)
{
    View menu;
    // ViewId is an enumeration, so plain numbers need a cast. Ids without an enumerator are
    // printed as numbers too, as -100 below.
    menu.id = static_cast<ViewId>(3);
    menu.name = "Menu";
    // Layout tag 1 prints as a bare word. Without containers the result is a single line.
    menu.layout.tag = 1;
    EXPECT_EQ(std::vector<std::string>{"View: [Menu, 3]; MenuLayout"}, EngTraceForm::view(menu));

    View flow;
    flow.id = static_cast<ViewId>(-100);
    flow.name = "Flow";
    // Layout tag 2 adds the numbers of flowLayout, each followed by a comma and a blank, so 1 and
    // 20 give "1, 20, ".
    flow.layout.tag = 2;
    flow.layout.flowLayout.push_back(1);
    flow.layout.flowLayout.push_back(20);
    flow.containers.push_back(
        container(6, [](GuiContainer& c) { c.textField = widgetOf<TextField>(1, "t", MODE_VISIBLE); }));
    flow.containers.push_back(container(1, [](GuiContainer& c) { c.viewReference.label = "r"; }));
    // The widget lines follow in the order of the containers. An empty text leaves nothing after
    // "text=", and the id not set in the reference prints as 0.
    std::vector<std::string> const expected = {
        "View: [Flow, -100]; FlowLayout: 1, 20, ",
        "TextField: [label=t, mode=MODE_VISIBLE, id=1]; text=", "ViewReference: [r, 0]"};
    EXPECT_EQ(expected, EngTraceForm::view(flow));
}

TEST(EngTraceForm, IdentifiersAndBooleansHaveTheirNames)
{
    struct SCase
    {
        // The name functions are called while the table is built, so functions with different
        // argument types fit into one loop.
        std::string got;
        std::string name;
    };
    // Numbers outside the known ones, such as 3 and -1 for menus or 4 for modes, get the fallback
    // name. The id of a dynamic view, -100, has no name of its own either.
    SCase const cases[] = {
        {EngTraceForm::menuIdName(MENU_UNKNOWN), "MENU_UNKNOWN"},
        {EngTraceForm::menuIdName(MENU_ZYAS), "MENU_ZYAS"},
        {EngTraceForm::menuIdName(MENU_CUSTOMER), "MENU_CUSTOMER"},
        {EngTraceForm::menuIdName(3), "MENU_???"},
        {EngTraceForm::menuIdName(-1), "MENU_???"},
        {EngTraceForm::modeName(MODE_MODIFIABLE), "MODE_MODIFIABLE"},
        {EngTraceForm::modeName(4), "MODE_???"},
        {EngTraceForm::viewIdName(VIEW_ROOT), "VIEW_ROOT"},
        {EngTraceForm::viewIdName(VIEW_CURRENT), "VIEW_CURRENT"},
        {EngTraceForm::viewIdName(1), "VIEW_???"},
        {EngTraceForm::viewIdName(-100), "VIEW_???"},
        {EngTraceForm::boolText(true), "true"},
        {EngTraceForm::boolText(false), "false"},
    };
    for (SCase const& c : cases)
    {
        EXPECT_EQ(c.name, c.got);
    }
}
