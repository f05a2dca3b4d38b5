// The closing notice, composed at compile time from its frame and its lines of text so the
// image stays readable here; what ships is the finished constant image.
#include "shell/closing_screen.h"

namespace {

constexpr uint8_t kFullBlock = 0xDB;
constexpr uint8_t kLowerHalf = 0xDC;
constexpr uint8_t kUpperHalf = 0xDF;

enum : uint8_t {
    BLACK = 0,
    BLUE = 1,
    LIGHT_GREY = 7,
    DARK_GREY = 8,
    LIGHT_BLUE = 9,
    LIGHT_CYAN = 11,
    LIGHT_MAGENTA = 13,
    WHITE = 15,
};

constexpr uint8_t colours(uint8_t foreground, uint8_t background) {
    return uint8_t(background << 4 | foreground);
}

constexpr uint8_t kEmpty = colours(WHITE, BLACK);

// The panel: columns 6 to 73 of rows 0 to 21, its text area columns 12 to 67.
constexpr int kPanelLeft = 6, kPanelRight = 73, kPanelBottom = 21;
constexpr int kTextLeft = 12, kTextRight = 67;
constexpr int kTextMiddle = 40; // left and right halves of rows 12 to 15

struct FrameCell {
    uint8_t character, attribute;
};

// Bevelled like a raised plate with the text areas sunk into it: light edges face the top left
// of the plate, dark edges its bottom right, and the other way round around the text areas.
constexpr FrameCell frame_cell(int row, int column) {
    if (row == 0)
        return {kUpperHalf, colours(WHITE, LIGHT_GREY)};
    if (row == 1)
        return {kLowerHalf, colours(DARK_GREY, LIGHT_GREY)};
    if (row == 4)
        return {kUpperHalf, colours(WHITE, LIGHT_GREY)};
    if (row == 20)
        return {kUpperHalf, colours(WHITE, LIGHT_GREY)};
    if (row == kPanelBottom)
        return {kLowerHalf, colours(DARK_GREY, LIGHT_GREY)};
    if (column == kPanelLeft || column == kTextRight + 1)
        return {kFullBlock, colours(WHITE, LIGHT_GREY)};
    if (column == kTextLeft - 1 || column == kPanelRight)
        return {kFullBlock, colours(DARK_GREY, LIGHT_GREY)};
    return {kFullBlock, colours(LIGHT_GREY, LIGHT_GREY)};
}

constexpr bool in_frame(int row, int column) {
    if (row > kPanelBottom || column < kPanelLeft || column > kPanelRight)
        return false;
    bool band = row <= 1 || row == 4 || row >= 20;
    return band || column < kTextLeft || column > kTextRight;
}

struct TextLine {
    int row;
    int column; // -1: centred in the text area
    uint8_t attribute;
    const char *text;
};

constexpr uint8_t kThanks = colours(LIGHT_MAGENTA, BLACK);
constexpr uint8_t kNotice = colours(LIGHT_BLUE, BLACK);
constexpr uint8_t kInvite = colours(LIGHT_CYAN, BLACK);

constexpr TextLine kLines[] = {
    {2, -1, kThanks, "Thank you for playing"},
    {6, -1, kNotice, "ZARVONTHELIX is not shareware."},
    {7, -1, kNotice, "Please do not duplicate or distribute it."},
    {9, -1, kInvite, "To order ZARVONTHELIX or our other games,"},
    {10, -1, kInvite, "call or write to Halcyon Lantern Software:"},
    {12, kTextLeft + 1, kThanks, "To call:"},
    {12, kTextMiddle + 1, kThanks, "To write:"},
    {13, kTextLeft + 1, kInvite, "Voice    (555) 555-0142"},
    {14, kTextLeft + 1, kInvite, "Fax      (555) 555-0143"},
    {15, kTextLeft + 1, kInvite, "Support  (555) 555-0199"},
    {13, kTextMiddle + 1, kInvite, "Halcyon Lantern Software"},
    {14, kTextMiddle + 1, kInvite, "4471 Imaginary Road, #12"},
    {15, kTextMiddle + 1, kInvite, "Brightwater, ZZ 00000"},
    {17, -1, kNotice, "Please print the file ORDER.TXT for an order form."},
    {19, -1, kThanks, "Halcyon Lantern Software - games that answer the call"},
};

constexpr const char *kTitle = "ZARVONTHELIX";
constexpr int kTitleRow = 3;
// Each run of arrows is shaded in threes from the outside in.
constexpr uint8_t kArrowShades[3] = {colours(BLUE, BLACK), colours(LIGHT_BLUE, BLACK),
                                     colours(LIGHT_CYAN, BLACK)};

constexpr int length_of(const char *text) {
    int n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

constexpr int centred_column(const char *text) {
    return kTextLeft + (kTextRight - kTextLeft + 1 - length_of(text)) / 2;
}

constexpr void put(CharacterImage &image, int row, int column, uint8_t character,
                   uint8_t attribute) {
    image.cells[row][column][0] = character;
    image.cells[row][column][1] = attribute;
}

constexpr void put_text(CharacterImage &image, int row, int column, uint8_t attribute,
                        const char *text) {
    for (int i = 0; text[i] != '\0'; ++i)
        put(image, row, column + i, uint8_t(text[i]), attribute);
}

constexpr void put_title(CharacterImage &image) {
    // Nine arrows, a space, the title, a space, nine arrows.
    int title = length_of(kTitle);
    int left = kTextLeft + (kTextRight - kTextLeft + 1 - (title + 20)) / 2;
    int right = left + 9 + 1 + title + 1;
    for (int i = 0; i < 9; ++i) {
        put(image, kTitleRow, left + i, '<', kArrowShades[i / 3]);
        put(image, kTitleRow, right + i, '>', kArrowShades[2 - i / 3]);
    }
    put_text(image, kTitleRow, left + 10, colours(WHITE, BLACK), kTitle);
}

constexpr CharacterImage compose() {
    CharacterImage image{};
    for (int row = 0; row < CLOSING_ROWS; ++row)
        for (int column = 0; column < CLOSING_COLUMNS; ++column) {
            FrameCell cell = {' ', kEmpty};
            if (in_frame(row, column))
                cell = frame_cell(row, column);
            put(image, row, column, cell.character, cell.attribute);
        }
    for (const TextLine &line : kLines) {
        int column = line.column < 0 ? centred_column(line.text) : line.column;
        put_text(image, line.row, column, line.attribute, line.text);
    }
    put_title(image);
    return image;
}

} // namespace

constexpr CharacterImage closing_screen_image = compose();
