// qmhost's "text" commands: every operation of the text overlay. A property
// given without a value prints it; with a value it sets it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/qmhost/command_registry.h"
#include "kernel/i_data_video_effect_text.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Each handler calls this anew for each command, so no pointer to the overlay is kept between
// commands. On null the handlers return false at once, before they look at their arguments.
IDataVideoEffectText* Text(CommandContext& ctx) {
    return qmapp::Lookup<IDataVideoEffectText>("modVideoEffectText", ctx);
}

// A true result means the error is already written, so the caller only has to return false. No
// argument (print) and one argument (set) both pass; two, as when a text with blanks arrives as
// separate words, are refused before anything is set.
bool TooMany(const Args& args, CommandContext& ctx) {
    if (args.size() > 1) {
        ctx.err << "error: expected at most one argument, got " << args.size() << "\n";
        return true;
    }
    return false;
}

// A COLORREF: decimal or 0x-prefixed hex, 0 … 0xFFFFFFFF. Decimal means
// decimal: a leading 0 is no octal. Digits only, no sign, no blanks.
bool ParseColour(const std::string& text, unsigned& out, CommandContext& ctx) {
    // More than two characters are needed, so a bare "0x" counts as decimal: from_chars reads the
    // 0, stops at the x, and the end check below rejects it.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // std::from_chars takes no "0x" prefix even in base 16, so the two characters are skipped
    // here.
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    // The 32-bit unsigned type sets the range: 4294967296 gives an out-of-range error instead of
    // wrapping to 0, and from_chars accepts no minus sign for an unsigned type.
    uint32_t value = 0;
    const std::from_chars_result result = std::from_chars(first, last, value, hex ? 16 : 10);
    // from_chars succeeds on a valid beginning, so "12ab" would pass as 12 without the comparison
    // with last.
    if (text.empty() || result.ec != std::errc() || result.ptr != last) {
        ctx.err << "error: colour must be a number 0 … 0xFFFFFFFF (red in the low byte), got \""
                << text << "\"\n";
        return false;
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
    out = value;
    return true;
}

// Pads to eight digits, so 255 becomes 0x000000FF. That takes ten characters and the terminator,
// which fit the 16-byte buffer, and ParseColour reads the result back to the same number.
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// A flag property: "text <op> [on|off]".
qmapp::Command FlagCommand(const char* op, const char* help, bool (IDataVideoEffectText::*get)(),
                           void (IDataVideoEffectText::*set)(bool)) {
    // The two member pointers are captured by value because the handler runs long after this
    // function has returned. Parsing comes before the setter, so a word that is refused leaves the
    // property as it was.
    return {"text", op, "[on|off]", help, [get, set](const Args& args, CommandContext& ctx) {
                IDataVideoEffectText* text = Text(ctx);
                if (text == nullptr || TooMany(args, ctx)) {
                    return false;
                }
                if (!args.empty()) {
                    bool on = false;
                    if (!qmapp::ParseOnOff(args[0], on, ctx)) {
                        return false;
                    }
                    (text->*set)(on);
                }
                // The value is read back through the getter, not taken from the argument, so a set
                // command reports what the overlay holds afterwards.
                ctx.data = (text->*get)();
                ctx.out << OnOff((text->*get)()) << "\n";
                return true;
            }};
}

// A byte-sized number: "text <op> [0…255]".
qmapp::Command ByteCommand(const char* op, const char* help,
                           unsigned char (IDataVideoEffectText::*get)(),
                           void (IDataVideoEffectText::*set)(unsigned char)) {
    return {"text", op, "[0-255]", help, [get, set](const Args& args, CommandContext& ctx) {
                IDataVideoEffectText* text = Text(ctx);
                if (text == nullptr || TooMany(args, ctx)) {
                    return false;
                }
                if (!args.empty()) {
                    int value = 0;
                    // The limits passed here keep the cast below lossless; without them 256 would
                    // turn into 0.
                    if (!qmapp::ParseInt(args[0], 0, 255, value, ctx)) {
                        return false;
                    }
                    (text->*set)(static_cast<unsigned char>(value));
                }
                ctx.data = int((text->*get)());
                // Without the int conversion the stream would print an unsigned char as a
                // character: 65 would come out as "A".
                ctx.out << int((text->*get)()) << "\n";
                return true;
            }};
}

qmapp::Command ColourCommand(const char* op, const char* help,
                             unsigned (IDataVideoEffectText::*get)(),
                             void (IDataVideoEffectText::*set)(unsigned)) {
    // The usage text shows the common six-digit form, but ParseColour also takes decimal and up to
    // 0xFFFFFFFF, and all 32 bits go to the setter.
    return {"text", op, "[0xBBGGRR]", help, [get, set](const Args& args, CommandContext& ctx) {
                IDataVideoEffectText* text = Text(ctx);
                if (text == nullptr || TooMany(args, ctx)) {
                    return false;
                }
                if (!args.empty()) {
                    unsigned colour = 0;
                    if (!ParseColour(args[0], colour, ctx)) {
                        return false;
                    }
                    (text->*set)(colour);
                }
                // The data carries the plain number, while the printed line carries the hex form:
                // 255 beside 0x000000FF.
                ctx.data = (text->*get)();
                ctx.out << Hex((text->*get)()) << "\n";
                return true;
            }};
}

qmapp::Command StringCommand(const char* op, const char* usage, const char* help,
                             std::string (IDataVideoEffectText::*get)(),
                             void (IDataVideoEffectText::*set)(const std::string&)) {
    // The usage is a parameter here, unlike in the other builders, because "set" and "font" show
    // different placeholders.
    return {"text", op, usage, help, [get, set](const Args& args, CommandContext& ctx) {
                IDataVideoEffectText* text = Text(ctx);
                if (text == nullptr || TooMany(args, ctx)) {
                    return false;
                }
                // This tests the argument list, not the string: one empty argument still counts as
                // a value and is passed to the setter.
                if (!args.empty()) {
                    (text->*set)(args[0]);
                }
                ctx.data = (text->*get)();
                // The quotes make an empty string and blanks at either end visible.
                ctx.out << "\"" << (text->*get)() << "\"\n";
                return true;
            }};
}

// The three words are matched exactly, in lower case. Anything else must be a number, which is
// passed on even if it is none of the three named directions.
bool ParseDirection(const std::string& word, int& out, CommandContext& ctx) {
    if (word == "left") {
        out = eMoveLeft;
    } else if (word == "none") {
        out = eMoveNone;
    } else if (word == "right") {
        out = eMoveRight;
    } else {
        // The lower limit is written as a subtraction because the minus sign is applied after the
        // literal is read, and 2147483648 does not fit a 32-bit long.
        return qmapp::ParseInt(word, -2147483647L - 1, 2147483647L, out, ctx);
    }
    return true;
}

// The reverse of ParseDirection: a value without a name is printed in decimal, which
// ParseDirection accepts again.
std::string DirectionName(int direction) {
    switch (direction) {
        case eMoveLeft:
            return "left";
        case eMoveNone:
            return "none";
        case eMoveRight:
            return "right";
        default:
            return std::to_string(direction);
    }
}

bool RunDirection(const Args& args, CommandContext& ctx) {
    IDataVideoEffectText* text = Text(ctx);
    if (text == nullptr || TooMany(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        int direction = 0;
        if (!ParseDirection(args[0], direction, ctx)) {
            return false;
        }
        text->SetMoveDirection(direction);
    }
    // The data holds the number; only the printed line uses the name.
    ctx.data = text->GetMoveDirection();
    ctx.out << DirectionName(text->GetMoveDirection()) << "\n";
    return true;
}

bool RunPos(const Args& args, CommandContext& ctx) {
    IDataVideoEffectText* text = Text(ctx);
    if (text == nullptr || TooMany(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        int percent = 0;
        // The limits are those of a 32-bit int, so negative percentages and ones above 100 reach
        // SetTextPos too.
        if (!qmapp::ParseInt(args[0], -2147483647L - 1, 2147483647L, percent, ctx)) {
            return false;
        }
        text->SetTextPos(percent);
    }
    ctx.data = text->GetTextPos();
    ctx.out << text->GetTextPos() << "\n";
    return true;
}

bool RunShow(const Args& args, CommandContext& ctx) {
    IDataVideoEffectText* text = Text(ctx);
    if (text == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // The keys match the operation names, except that "text" is set by the operation "set".
    // Colours and direction are numbers here but hex and names in the printed lines below, so a
    // new property has to be added to both lists.
    ctx.data = {{"enable", text->GetEnable()},
                {"text", text->GetText()},
                {"font", text->GetFont()},
                {"size", int(text->GetFontSize())},
                {"bold", text->GetBold()},
                {"underline", text->GetUnderLine()},
                {"italic", text->GetItalic()},
                {"color", text->GetTextColor()},
                {"bkcolor", text->GetBkColor()},
                {"direction", text->GetMoveDirection()},
                {"speed", int(text->GetMoveSpeed())},
                {"pos", text->GetTextPos()},
                {"alpha", int(text->GetBkAlpha())}};
    ctx.out << "enable " << OnOff(text->GetEnable()) << "\n"
            << "text \"" << text->GetText() << "\"\n"
            << "font \"" << text->GetFont() << "\"\n"
            << "size " << int(text->GetFontSize()) << "\n"
            << "bold " << OnOff(text->GetBold()) << "\n"
            << "underline " << OnOff(text->GetUnderLine()) << "\n"
            << "italic " << OnOff(text->GetItalic()) << "\n"
            << "color " << Hex(text->GetTextColor()) << "\n"
            << "bkcolor " << Hex(text->GetBkColor()) << "\n"
            << "direction " << DirectionName(text->GetMoveDirection()) << "\n"
            << "speed " << int(text->GetMoveSpeed()) << "\n"
            << "pos " << text->GetTextPos() << "\n"
            << "alpha " << int(text->GetBkAlpha()) << "\n";
    return true;
}

// Being at namespace scope, this object is built during static initialisation, not by a call from
// here. The order of the entries matters to the reader: "help" sorts by module with a stable sort,
// so the text commands keep this order. Each builder fixes the getter and setter types, so a
// property paired with the wrong one does not compile.
const qmapp::CommandRegistrar kTextCommands{
    {"text", "show", "", "prints every setting of the text overlay", RunShow},
    FlagCommand("enable", "switches the scrolling text band on or off",
                &IDataVideoEffectText::GetEnable, &IDataVideoEffectText::SetEnable),
    StringCommand("set", "[\"text\"]", "the line shown (quote it to keep blanks)",
                  &IDataVideoEffectText::GetText, &IDataVideoEffectText::SetText),
    StringCommand("font", "[\"face\"]", "the font family; a missing one falls back",
                  &IDataVideoEffectText::GetFont, &IDataVideoEffectText::SetFont),
    ByteCommand("size", "the em height in pixels", &IDataVideoEffectText::GetFontSize,
                &IDataVideoEffectText::SetFontSize),
    FlagCommand("bold", "bold letters", &IDataVideoEffectText::GetBold,
                &IDataVideoEffectText::SetBold),
    FlagCommand("underline", "underlined letters", &IDataVideoEffectText::GetUnderLine,
                &IDataVideoEffectText::SetUnderLine),
    FlagCommand("italic", "italic letters", &IDataVideoEffectText::GetItalic,
                &IDataVideoEffectText::SetItalic),
    ColourCommand("color", "the letters' colour (red in the low byte)",
                  &IDataVideoEffectText::GetTextColor, &IDataVideoEffectText::SetTextColor),
    ColourCommand("bkcolor", "the band's colour (red in the low byte)",
                  &IDataVideoEffectText::GetBkColor, &IDataVideoEffectText::SetBkColor),
    {"text", "direction", "[left|none|right|<n>]", "which way the text scrolls", RunDirection},
    ByteCommand("speed", "scroll speed, 1 slowest … 100 fastest (others are clamped)",
                &IDataVideoEffectText::GetMoveSpeed, &IDataVideoEffectText::SetMoveSpeed),
    {"text", "pos", "[percent]", "height of the band: 0 bottom … 100 top", RunPos},
    ByteCommand("alpha", "opacity of the band, 0 … 255", &IDataVideoEffectText::GetBkAlpha,
                &IDataVideoEffectText::SetBkAlpha),
};

}  // namespace
