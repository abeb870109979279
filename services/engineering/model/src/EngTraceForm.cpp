/*
 * Turns views, widgets, layouts and enumeration values into text for the trace. view() builds a
 * head line from the name, id and layout, then appends what widgets() returns, which calls
 * widget() for one container after the other. widget() and layout() choose by the value's tag and
 * read only the member that belongs to it. Nothing is kept between calls, and unknown values yield
 * a placeholder or the bare number instead of an error.
 */
#include <techmenu/EngTraceForm.hpp>

#include <cstdarg>
#include <cstdio>

using namespace DSYSEngineeringTypes;

namespace
{
std::string text(CZyString const& s)
{
    // The length comes from the string, not from a terminator; a null buffer gives an empty
    // result.
    char const* const b = s.getBuffer();
    return b != nullptr ? std::string(b, s.getByteLength()) : std::string();
}

std::string printed(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy, made before the
    // first call.
    va_list again;
    va_copy(again, args);
    int const n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0u, '\0');
    if (n > 0)
    {
        // Size plus one leaves room for the terminator, which lands on the string's own:
        // "index=%d; " with 3 measures 9 characters and is written with a limit of 10.
        std::vsnprintf(&out[0], out.size() + 1u, format, again);
    }
    va_end(again);
    return out;
}

// "label=%s, mode=%s, id=%d" inside the type's brackets.
template <class W> std::string common(char const* type, W const& w)
{
    // A button labelled Go with MODE_VISIBLE and id 7 gives "Button: [label=Go, mode=MODE_VISIBLE,
    // id=7]; ", and the caller appends its own fields after the last blank.
    return std::string(type) + ": [label=" + text(w.label) + ", mode=" + EngTraceForm::modeName(w.mode) +
           ", id=" + std::to_string(w.id) + "]; ";
}

std::string button(Button const& b)
{
    return common("Button", b) + "on=" + EngTraceForm::boolText(b.on);
}
} // namespace

namespace EngTraceForm
{
std::string menuIdName(int menu)
{
    switch (menu)
    {
    case MENU_UNKNOWN:
        return "MENU_UNKNOWN";
    case MENU_ZYAS:
        return "MENU_ZYAS";
    case MENU_CUSTOMER:
        return "MENU_CUSTOMER";
    default:
        return "MENU_???";
    }
}

std::string modeName(int mode)
{
    switch (mode)
    {
    case MODE_UNKNWON:
        return "MODE_UNKNWON";
    case MODE_VISIBLE:
        return "MODE_VISIBLE";
    case MODE_SELECTABLE:
        return "MODE_SELECTABLE";
    case MODE_MODIFIABLE:
        return "MODE_MODIFIABLE";
    default:
        return "MODE_???";
    }
}

std::string viewIdName(int id)
{
    switch (id)
    {
    case VIEW_ROOT:
        return "VIEW_ROOT";
    case VIEW_CURRENT:
        return "VIEW_CURRENT";
    default:
        return "VIEW_???";
    }
}

char const* boolText(bool value)
{
    return value ? "true" : "false";
}

std::string layout(Layout const& l)
{
    switch (l.tag)
    {
    case 1:
        return "MenuLayout";
    case 2:
    {
        // Entries 2 and 5 give "FlowLayout: 2, 5, "; the separator after the last entry stays.
        std::string out = "FlowLayout: ";
        for (std::size_t i = 0; i < l.flowLayout.size(); ++i)
        {
            out += printed("%d, ", static_cast<int>(l.flowLayout[i]));
        }
        return out;
    }
    default:
        return printed("Layout %d", static_cast<int>(l.tag));
    }
}

std::string widget(GuiContainer const& c)
{
    switch (c.tag)
    {
    case 1:
        // A reference is written without common(), from its label and id alone.
        return "ViewReference: [" + text(c.viewReference.label) + ", " + std::to_string(c.viewReference.id) + "]";
    case 2:
        return common("CheckBox", c.checkBox) + "on=" + boolText(c.checkBox.on);
    case 3:
        return button(c.button);
    case 4:
    {
        std::string out = common("Choices", c.choices) + printed("index=%d; ", static_cast<int>(c.choices.index));
        for (std::size_t i = 0; i < c.choices.entries.size(); ++i)
        {
            // Index 1 with entries A and B gives "index=1; A; B; " after the common part.
            out += text(c.choices.entries[i]) + "; ";
        }
        return out;
    }
    case 5:
    {
        std::string out =
            common("List", c.list) +
            printed("index=%d; dropDown=%s; entries=", static_cast<int>(c.list.index), boolText(c.list.dropDown));
        for (std::size_t i = 0; i < c.list.entries.size(); ++i)
        {
            out += text(c.list.entries[i]) + ", ";
        }
        return out;
    }
    case 6:
        return common("TextField", c.textField) + "text=" + text(c.textField.text);
    case 7:
        return common("TextArea", c.textArea) + "text=" + text(c.textArea.text);
    case 8:
        return common("ProgressBar", c.progressBar) + printed("value=%d; maximum=%d",
                                                              static_cast<int>(c.progressBar.value),
                                                              static_cast<int>(c.progressBar.maximum));
    case 9:
        return common("Slider", c.slider) + printed("position=%d; tickMarks=%d", static_cast<int>(c.slider.position),
                                                    static_cast<int>(c.slider.tickMarks));
    case 10:
    {
        std::string out = common("Table", c.table) + printed("columns=%d, rows=%d", static_cast<int>(c.table.columns),
                                                             static_cast<int>(c.table.rows));
        for (std::size_t i = 0; i < c.table.cells.size(); ++i)
        {
            // The cells follow in one run with no mark between rows, and their number comes from
            // the vector, not from columns times rows: cells a and b with 2 columns and 1 row give
            // "columns=2, rows=1; a, b".
            out += (i == 0 ? "; " : ", ") + text(c.table.cells[i]);
        }
        return out;
    }
    case 11:
    {
        std::string out =
            common("ButtonsGroup", c.buttonsGroup) + printed("index=%d; ", static_cast<int>(c.buttonsGroup.index));
        for (std::size_t i = 0; i < c.buttonsGroup.buttons.size(); ++i)
        {
            // Each button carries its own label, mode, id and state, in the form used for a single
            // button.
            out += button(c.buttonsGroup.buttons[i]) + "; ";
        }
        return out;
    }
    case 12:
        return common("Icon", c.icon) + "file=" + text(c.icon.file);
    case 13:
        return common("IntegersInterval", c.integersInterval) +
               printed("[%d <= %d >= %d] ", static_cast<int>(c.integersInterval.lowerBound),
                       static_cast<int>(c.integersInterval.value), static_cast<int>(c.integersInterval.upperBound));
    default:
        return printed("GuiContainer %d", static_cast<int>(c.tag));
    }
}

std::vector<std::string> widgets(GuiContainerVector const& containers)
{
    std::vector<std::string> out;
    out.reserve(containers.size());
    for (std::size_t i = 0; i < containers.size(); ++i)
    {
        out.push_back(widget(containers[i]));
    }
    return out;
}

std::vector<std::string> view(View const& v)
{
    std::vector<std::string> out;
    // The id is written as a number, not through viewIdName: name Main, id 5 and layout tag 1 give
    // "View: [Main, 5]; MenuLayout".
    out.push_back("View: [" + text(v.name) + ", " + std::to_string(static_cast<int>(v.id)) + "]; " + layout(v.layout));
    std::vector<std::string> const w = widgets(v.containers);
    out.insert(out.end(), w.begin(), w.end());
    return out;
}
} // namespace EngTraceForm
