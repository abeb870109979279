// The byte forms of the engineering menu's types against vectors written
// out here: every widget of a view, unknown container tags, and counts that
// claim more than the bytes hold.
#include "EngTestValues.hpp"

#include <interfaces/DSYSEngineeringTypes.hpp>

#include <testkit/ByteStreams.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace DSYSEngineeringTypes;

using engtest::strings;
using engtest::widgetOf;

namespace
{
// Little-endian fields, strings as a 32-bit length and their bytes.
class CBytes
{
public:
    // The cast keeps the two's complement bits: -100 goes out as 9C FF FF FF.
    CBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    CBytes& u32(std::uint32_t v)
    {
        // Lowest byte first, whatever the machine's own order: 13 becomes 0D 00 00 00.
        for (int i = 0; i < 4; ++i)
        {
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
        return *this;
    }
    CBytes& u8(unsigned v)
    {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // No terminating zero: "Sub" takes seven bytes, 03 00 00 00 and its three letters.
    CBytes& str(std::string const& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // id, label, attr1, attr2, mode
    CBytes& widget(std::int32_t id, std::string const& label, std::uint32_t a1, std::uint32_t a2, std::int32_t mode)
    {
        // The head shared by the widgets with tags 2 to 13 and by a button inside a group; their
        // own fields follow it.
        return i32(id).str(label).u32(a1).u32(a2).i32(mode);
    }
    fwtest::tBytes b;
};

// A view with every widget and a flow layout of three numbers, and its
// bytes.
View everyWidget(CBytes& bytes)
{
    // View and bytes are built side by side by hand, so an error made alike in writer and reader
    // still shows.
    View v;
    v.id = static_cast<ViewId>(7);
    v.name = "Diag";
    // 13 is the number of containers that follow and has to match the push_back calls below.
    bytes.i32(7).str("Diag").u32(13);
    GuiContainer c;

    // A fresh container for each widget, so nothing set for the previous one stays behind.
    c = GuiContainer();
    c.tag = 1;
    c.viewReference.id = -100;
    c.viewReference.label = "Sub";
    c.viewReference.mode = MODE_SELECTABLE;
    v.containers.push_back(c);
    // A view reference has no attributes: tag, id, label and mode, here 2 for MODE_SELECTABLE.
    bytes.i32(1).i32(-100).str("Sub").i32(2);

    c = GuiContainer();
    c.tag = 2;
    c.checkBox = widgetOf<CheckBox>(2, "Chk", MODE_MODIFIABLE, 0x11, 0x22);
    c.checkBox.on = true;
    v.containers.push_back(c);
    // Mode 3 stands for MODE_MODIFIABLE; the check box's state follows the head as one byte.
    bytes.i32(2).widget(2, "Chk", 0x11, 0x22, 3).u8(1);

    c = GuiContainer();
    c.tag = 3;
    c.button = widgetOf<Button>(3, "Btn", MODE_VISIBLE, 0, 0);
    c.button.on = false;
    v.containers.push_back(c);
    bytes.i32(3).widget(3, "Btn", 0, 0, 1).u8(0);

    c = GuiContainer();
    c.tag = 4;
    c.choices = widgetOf<Choices>(4, "Ch", MODE_SELECTABLE, 1, 2);
    c.choices.entries = strings({"a", "bc"});
    c.choices.index = 1;
    v.containers.push_back(c);
    // Two entries, each with its own length, then the index as 32 bits.
    bytes.i32(4).widget(4, "Ch", 1, 2, 2).u32(2).str("a").str("bc").u32(1);

    c = GuiContainer();
    c.tag = 5;
    c.list = widgetOf<List>(5, "Li", MODE_SELECTABLE, 0, 0);
    c.list.entries = strings({"x"});
    c.list.index = 0;
    c.list.dropDown = true;
    v.containers.push_back(c);
    // Laid out like the choices, plus one byte for dropDown.
    bytes.i32(5).widget(5, "Li", 0, 0, 2).u32(1).str("x").u32(0).u8(1);

    c = GuiContainer();
    c.tag = 6;
    c.textField = widgetOf<TextField>(6, "TF", MODE_MODIFIABLE, 0, 0);
    c.textField.text = "edit";
    v.containers.push_back(c);
    bytes.i32(6).widget(6, "TF", 0, 0, 3).str("edit");

    c = GuiContainer();
    c.tag = 7;
    c.textArea = widgetOf<TextArea>(7, "TA", MODE_VISIBLE, 0, 0);
    c.textArea.text = "";
    v.containers.push_back(c);
    // An empty text still takes the four bytes of its length.
    bytes.i32(7).widget(7, "TA", 0, 0, 1).str("");

    c = GuiContainer();
    c.tag = 8;
    c.progressBar = widgetOf<ProgressBar>(8, "PB", MODE_VISIBLE, 0, 0);
    c.progressBar.maximum = 100;
    c.progressBar.value = 42;
    v.containers.push_back(c);
    bytes.i32(8).widget(8, "PB", 0, 0, 1).u32(100).u32(42);

    c = GuiContainer();
    c.tag = 9;
    c.slider = widgetOf<Slider>(9, "Sl", MODE_MODIFIABLE, 0, 0);
    c.slider.tickMarks = 10;
    c.slider.position = 3;
    v.containers.push_back(c);
    bytes.i32(9).widget(9, "Sl", 0, 0, 3).u32(10).u32(3);

    c = GuiContainer();
    c.tag = 10;
    c.table = widgetOf<Table>(10, "Tb", MODE_VISIBLE, 0, 0);
    c.table.cells = strings({"1", "2"});
    c.table.columns = 2;
    c.table.rows = 1;
    v.containers.push_back(c);
    // Cells come first, then columns and rows as one byte each; 2 times 1 matches the two cells.
    bytes.i32(10).widget(10, "Tb", 0, 0, 1).u32(2).str("1").str("2").u8(2).u8(1);

    c = GuiContainer();
    c.tag = 11;
    c.buttonsGroup = widgetOf<ButtonsGroup>(11, "BG", MODE_SELECTABLE, 0, 0);
    Button b = widgetOf<Button>(1, "b1", MODE_SELECTABLE, 0, 0);
    b.on = true;
    c.buttonsGroup.buttons.push_back(b);
    c.buttonsGroup.index = 0;
    v.containers.push_back(c);
    // The group's button is written in full, with its own head and state byte but no tag, and the
    // group's index follows the last button.
    bytes.i32(11).widget(11, "BG", 0, 0, 2).u32(1).widget(1, "b1", 0, 0, 2).u8(1).u32(0);

    c = GuiContainer();
    c.tag = 12;
    c.icon = widgetOf<Icon>(12, "Ic", MODE_VISIBLE, 0, 0);
    c.icon.file = "/a.png";
    v.containers.push_back(c);
    bytes.i32(12).widget(12, "Ic", 0, 0, 1).str("/a.png");

    c = GuiContainer();
    c.tag = 13;
    c.integersInterval = widgetOf<IntegersInterval>(13, "II", MODE_MODIFIABLE, 0, 0);
    c.integersInterval.lowerBound = -5;
    c.integersInterval.upperBound = 5;
    c.integersInterval.value = 0;
    v.containers.push_back(c);
    // The bounds are signed: -5 goes out as FB FF FF FF.
    bytes.i32(13).widget(13, "II", 0, 0, 3).i32(-5).i32(5).i32(0);

    v.layout.tag = 2;
    v.layout.flowLayout.push_back(1);
    v.layout.flowLayout.push_back(2);
    v.layout.flowLayout.push_back(3);
    // Layout tag 2, a 32-bit count, then one byte for each number.
    bytes.i32(2).u32(3).u8(1).u8(2).u8(3);
    return v;
}
} // namespace

TEST(EngBytes, ViewWithEveryWidgetHasItsFixedBytesBothWays)
{
    CBytes expected;
    View const v = everyWidget(expected);
    // The writer is held against the fixed bytes; a mere round trip would not notice a change made
    // to both directions.
    EXPECT_EQ(expected.b, fwtest::bytesOf([&](IZyOStream& s) { ZyWriteView(s, v); }));

    CZyByteStream in = fwtest::byteStreamOf(expected.b);
    View read;
    ZyReadView(in, read);
    EXPECT_FALSE(in.isReadFailed());
    // Nothing may be left over: an unread rest would mean that a field was skipped.
    EXPECT_EQ(0u, in.getReadableBytes());
    EXPECT_TRUE(read == v);
}

TEST(EngBytes, UnknownContainerTagsStreamAsTheTagAloneAndReadBackEmpty)
{
    // 0 and 14 lie just outside the known tags 1 to 13; -3 adds a negative one.
    for (std::int32_t tag : {0, 14, -3})
    {
        SCOPED_TRACE(tag);
        GuiContainer c;
        c.tag = tag;
        // Set on purpose: content behind an unknown tag must not reach the stream.
        c.textField.text = "not carried";
        EXPECT_EQ(CBytes().i32(tag).b, fwtest::bytesOf([&](IZyOStream& s) { ZyWriteGuiContainer(s, c); }));

        // Between two known widgets: the unknown one carries nothing.
        CBytes list;
        // Count 3, then an icon, the bare tag and a text field. If reading the unknown tag took
        // even one byte more, the text field would be misread.
        list.u32(3).i32(12).widget(1, "a", 0, 0, 1).str("f").i32(tag).i32(6).widget(2, "b", 0, 0, 3).str("t");
        CZyByteStream in = fwtest::byteStreamOf(list.b);
        GuiContainerVector read;
        ZyReadGuiContainerVector(in, read);
        ASSERT_FALSE(in.isReadFailed());
        ASSERT_EQ(3u, read.size());
        GuiContainer empty;
        empty.tag = tag;
        EXPECT_TRUE(read[1] == empty);
        EXPECT_EQ(12, read[0].tag);
        EXPECT_EQ(6, read[2].tag);
        EXPECT_EQ(std::string("t"), read[2].textField.text.getBuffer());
    }
}

TEST(EngBytes, CountBeyondTheBytesIsRefusedBeforeAnythingIsAllocated)
{
    struct SCase
    {
        char const* what;
        CBytes bytes;
    };
    // Each count would need far more memory than a test has if it were taken.
    SCase const cases[] = {
        {"containers", CBytes().u32(0xFFFFFFF0u).i32(6)},
        {"strings of a choice", CBytes().u32(1).i32(4).widget(1, "c", 0, 0, 1).u32(0x7FFFFFFFu).str("x")},
        {"buttons of a group", CBytes().u32(1).i32(11).widget(1, "g", 0, 0, 1).u32(0x40000000u)},
    };
    // Behind the huge counts there are four, five and zero bytes, so none of them can be met.
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        CZyByteStream in = fwtest::byteStreamOf(c.bytes.b);
        GuiContainerVector read;
        ZyReadGuiContainerVector(in, read);
        EXPECT_TRUE(in.isReadFailed());
    }
    // A flow layout's numbers too.
    CZyByteStream in = fwtest::byteStreamOf(CBytes().i32(2).u32(5).u8(1).u8(2).b);
    Layout l;
    ZyReadLayout(in, l);
    EXPECT_TRUE(in.isReadFailed());
    // Two of the five claimed numbers are present, yet the layout stays empty instead of keeping
    // those two.
    EXPECT_EQ(0u, l.flowLayout.size());
}
