// Build step: every interface that crosses the module boundary keeps the slot
// order the host calls it by. Run by the build (kernel/CMakeLists.txt); a row
// that differs fails the build and is printed.
//
// To guard a new interface: a static_assert on its destructor and one row per
// operation with the slot it must have, like the tables below.
#include <cstdio>
#include <type_traits>

#include "host/config_manager.h"
#include "host/data_manager.h"
#include "host/message_manager.h"
#include "host/variant.h"
#include "kernel/i_data_kernal.h"
#include "kernel/i_data_media_file_list.h"
#include "kernel/i_data_record_list.h"
#include "kernel/i_data_slide_list.h"
#include "kernel/i_data_video_effect_border.h"
#include "kernel/i_data_video_effect_face_thin.h"
#include "kernel/i_data_video_effect_pendant.h"
#include "kernel/i_data_video_effect_text.h"
#include "kernel/i_data_video_mgr.h"
#include "kernel/i_video_deal.h"
#include "kernel/slot_order.h"

namespace {

// One operation's check, filled by QM_SLOT: QM_SLOT(IVideoDeal, 1, DealFrame) becomes
// {"IVideoDeal::DealFrame", 1, SlotOf<IVideoDeal>(&IVideoDeal::DealFrame)}. The macro initialises
// by position, so the fields must keep this order; swapping the two ints would still compile and
// turn the printed message round.
struct Row {
    // Points at a string literal the preprocessor joins from the interface and operation names, so
    // nothing owns or frees it.
    const char* name;
    // Written by hand in the table, and counted with a virtual destructor as one slot, although it
    // fills two vtable entries.
    int expected;
    // Read from the member pointer. With 8-byte pointers, a GetBorderList in vtable entry 4 is
    // held as 1 + 4 * 8 = 33; (33 - 1) / 8 gives 4 again, and one is taken off for the
    // destructor's second entry, leaving slot 3. An operation that is no longer virtual yields -1,
    // which matches no row because every expected slot is 0 or more.
    int actual;
};

// clang-format off
#define QM_SLOT(Interface, slot, op) \
    Row{#Interface "::" #op, slot, qmslots::SlotOf<Interface>(&Interface::op)}
// clang-format on

// Slot 0 is the destructor where the interface has a virtual one.
static_assert(std::has_virtual_destructor_v<IData>);
// This tests only that the destructor is virtual, not that it comes first. If it were declared
// after GetData, that operation would sit in entry 0, SlotOf would return -1 and its row would
// fail.
static_assert(std::has_virtual_destructor_v<IDataManager>);
static_assert(std::has_virtual_destructor_v<IMessageManager>);
// Without a virtual destructor the first operation is slot 0, and SlotOf returns the vtable entry
// unchanged. The trait therefore also decides which of its two formulas the rows of an interface
// go through.
static_assert(!std::has_virtual_destructor_v<IConfigManager>);
static_assert(std::has_virtual_destructor_v<RiDiz::Variant::placeholder>);
// A virtual destructor declared first would push OnNotifyFrameSize from slot 0 to slot 1, and a
// caller using slot 0 would run the destructor instead.
static_assert(!std::has_virtual_destructor_v<IVideoDeal>);
static_assert(!std::has_virtual_destructor_v<IVideoMgrCallBack>);

const Row kRows[] = {
    // Host libraries.
    QM_SLOT(IData, 1, Reserved1),
    QM_SLOT(IData, 2, Reserved2),
    QM_SLOT(IDataManager, 1, GetData),
    QM_SLOT(IDataManager, 2, AddData),
    QM_SLOT(IDataManager, 3, RemoveData),
    QM_SLOT(IMessageManager, 4, SendMsg),
    QM_SLOT(IMessageManager, 5, PostMsg),
    QM_SLOT(IConfigManager, 0, GetStringDefault),
    QM_SLOT(IConfigManager, 1, GetString),
    QM_SLOT(IConfigManager, 2, SetString),
    QM_SLOT(IConfigManager, 3, GetIntDefault),
    QM_SLOT(IConfigManager, 4, GetInt),
    QM_SLOT(IConfigManager, 5, SetInt),
    QM_SLOT(IConfigManager, 7, GetUInt),
    QM_SLOT(IConfigManager, 8, SetUInt),
    QM_SLOT(IConfigManager, 13, GetBool),
    QM_SLOT(IConfigManager, 14, SetBool),
    QM_SLOT(RiDiz::Variant::placeholder, 1, type),
    QM_SLOT(RiDiz::Variant::placeholder, 2, clone),
    QM_SLOT(RiDiz::Variant::placeholder, 3, ToString),
    QM_SLOT(RiDiz::Variant::placeholder, 4, ToDouble),
    QM_SLOT(RiDiz::Variant::placeholder, 5, Address),

    // Frame chain.
    QM_SLOT(IVideoDeal, 0, OnNotifyFrameSize),
    QM_SLOT(IVideoDeal, 1, DealFrame),
    QM_SLOT(IVideoDeal, 2, GetDealType),
    QM_SLOT(IVideoMgrCallBack, 0, OnVideoFrame),
    QM_SLOT(IVideoMgrCallBack, 1, OnFrameSizeChange),
    QM_SLOT(IDataKernal, 3, AddVideoDeal),
    QM_SLOT(IDataKernal, 4, RemoveVideoDeal),
    QM_SLOT(IDataKernal, 5, ClearVideoDeal),

    // Video manager.
    QM_SLOT(IDataVideoMgr, 3, OnVideoStreamTypeChange),
    QM_SLOT(IDataVideoMgr, 4, Reserved4),
    QM_SLOT(IDataVideoMgr, 5, Reserved5),
    QM_SLOT(IDataVideoMgr, 6, Reserved6),

    // Media list.
    QM_SLOT(IDataMediaList, 3, EnumMediaFiles),
    QM_SLOT(IDataMediaList, 4, AddMediaFiles),
    QM_SLOT(IDataMediaList, 5, RemoveMediaFiles),
    QM_SLOT(IDataMediaList, 6, GetMediaName),
    QM_SLOT(IDataMediaList, 7, GetMediaThumbnail),
    QM_SLOT(IDataMediaList, 8, GetMediaDuration),
    QM_SLOT(IDataMediaList, 9, GetMediaPath),
    QM_SLOT(IDataMediaList, 10, PlayMedia),
    QM_SLOT(IDataMediaList, 11, PlayNext),
    QM_SLOT(IDataMediaList, 12, PlayPrev),
    QM_SLOT(IDataMediaList, 13, StopPlay),
    QM_SLOT(IDataMediaList, 14, SetPlayPos),
    QM_SLOT(IDataMediaList, 15, PausePlay),
    QM_SLOT(IDataMediaList, 16, ResumePlay),
    QM_SLOT(IDataMediaList, 17, GetPlayState),
    QM_SLOT(IDataMediaList, 18, SetVolume),
    QM_SLOT(IDataMediaList, 19, SetPlayMode),
    QM_SLOT(IDataMediaList, 20, GetPlayMode),
    QM_SLOT(IDataMediaList, 21, GetCurPlayId),
    QM_SLOT(IDataMediaList, 22, PlayNextInterval),
    QM_SLOT(IDataMediaList, 23, SetMediaStretch),
    QM_SLOT(IDataMediaList, 24, GetMediaStretch),

    // Slide list.
    QM_SLOT(IDataSlideList, 3, LoadSlideList),
    QM_SLOT(IDataSlideList, 4, AddSlides),
    QM_SLOT(IDataSlideList, 5, RemoveSlides),
    QM_SLOT(IDataSlideList, 6, ClearSlides),
    QM_SLOT(IDataSlideList, 7, PlaySlides),
    QM_SLOT(IDataSlideList, 8, PauseSlides),
    QM_SLOT(IDataSlideList, 9, StopSlides),
    QM_SLOT(IDataSlideList, 10, GetSlidePlayState),
    QM_SLOT(IDataSlideList, 11, SetSlidePlayMode),
    QM_SLOT(IDataSlideList, 12, GetSlidePlayMode),
    QM_SLOT(IDataSlideList, 13, SetSlideFrameSize),
    QM_SLOT(IDataSlideList, 14, SetSlideStretch),
    QM_SLOT(IDataSlideList, 15, SetSlideBackColor),
    QM_SLOT(IDataSlideList, 16, GetSlidePath),

    // Effects.
    QM_SLOT(IDataVideoEffectText, 3, SetEnable),
    QM_SLOT(IDataVideoEffectText, 4, GetEnable),
    QM_SLOT(IDataVideoEffectText, 5, SetText),
    QM_SLOT(IDataVideoEffectText, 6, GetText),
    QM_SLOT(IDataVideoEffectText, 7, SetFont),
    QM_SLOT(IDataVideoEffectText, 8, GetFont),
    QM_SLOT(IDataVideoEffectText, 9, SetFontSize),
    QM_SLOT(IDataVideoEffectText, 10, GetFontSize),
    QM_SLOT(IDataVideoEffectText, 11, SetBold),
    QM_SLOT(IDataVideoEffectText, 12, GetBold),
    QM_SLOT(IDataVideoEffectText, 13, SetUnderLine),
    QM_SLOT(IDataVideoEffectText, 14, GetUnderLine),
    QM_SLOT(IDataVideoEffectText, 15, SetItalic),
    QM_SLOT(IDataVideoEffectText, 16, GetItalic),
    QM_SLOT(IDataVideoEffectText, 17, SetTextColor),
    QM_SLOT(IDataVideoEffectText, 18, GetTextColor),
    QM_SLOT(IDataVideoEffectText, 19, SetBkColor),
    QM_SLOT(IDataVideoEffectText, 20, GetBkColor),
    QM_SLOT(IDataVideoEffectText, 21, SetMoveDirection),
    QM_SLOT(IDataVideoEffectText, 22, GetMoveDirection),
    QM_SLOT(IDataVideoEffectText, 23, SetMoveSpeed),
    QM_SLOT(IDataVideoEffectText, 24, GetMoveSpeed),
    QM_SLOT(IDataVideoEffectText, 25, SetTextPos),
    QM_SLOT(IDataVideoEffectText, 26, GetTextPos),
    QM_SLOT(IDataVideoEffectText, 27, SetBkAlpha),
    QM_SLOT(IDataVideoEffectText, 28, GetBkAlpha),
    QM_SLOT(IDataVideoEffectPendant, 3, EnumPendants),
    QM_SLOT(IDataVideoEffectPendant, 4, SelectPendant),
    QM_SLOT(IDataVideoEffectPendant, 5, GetPendantID),
    QM_SLOT(IDataVideoEffectPendant, 6, GetPendantName),
    QM_SLOT(IDataVEBorder, 3, GetBorderList),
    QM_SLOT(IDataVEBorder, 4, GetCurBorder),
    QM_SLOT(IDataVEBorder, 5, SetBorder),
    QM_SLOT(IDataVEBorder, 6, GetBorderName),
    QM_SLOT(IDataVEFaceThin, 3, SetEnable),
    QM_SLOT(IDataVEFaceThin, 4, GetEnable),
    QM_SLOT(IDataVEFaceThin, 5, SetStretchRatio),
    QM_SLOT(IDataVEFaceThin, 6, GetStretchRatio),

    // Record lists.
    QM_SLOT(IDataRecordList, 3, EnumRecords),
    QM_SLOT(IDataRecordList, 4, GetRecordDuration),
    QM_SLOT(IDataRecordList, 5, GetRecordName),
    QM_SLOT(IDataRecordList, 6, RenameRecord),
    QM_SLOT(IDataRecordList, 7, GetRecordThumbnail),
    QM_SLOT(IDataRecordList, 8, GetRecordPath),
    QM_SLOT(IDataRecordList, 9, MoveRecord),
    QM_SLOT(IDataRecordList, 10, RemoveRecords),
    QM_SLOT(IDataRecordList, 11, OpenRecordDir),
    QM_SLOT(IDataRecordList, 12, StartRecord),
    QM_SLOT(IDataRecordList, 13, GetRecordTime),
    QM_SLOT(IDataRecordList, 14, StopRecord),
    QM_SLOT(IDataRecordList, 15, GetRecordingId),
    QM_SLOT(IDataRecordList, 16, TakeSnapshot),
    QM_SLOT(IDataRecordList, 17, EndSnapshot),
    QM_SLOT(IDataRecordList, 18, GetDefaultRecordDir),
};

}  // namespace

// Goes through the whole table instead of stopping at the first difference, because one edit
// usually moves several operations. A filler inserted before GetCurBorder, for instance, shifts
// slots 4, 5 and 6 to 5, 6 and 7 and prints three lines; the first of them shows where the edit
// was made.
int main() {
    int wrong = 0;
    for (const Row& row : kRows) {
        if (row.actual != row.expected) {
            // A printed slot of -1 is no position: the operation is not virtual or stands before
            // the destructor.
            std::fprintf(stderr, "slot order: %s is in slot %d, must be in slot %d\n", row.name,
                         row.actual, row.expected);
            ++wrong;
        }
    }
    // The count is reduced to 0 or 1 because a Linux exit status keeps only its low eight bits:
    // 256 wrong rows returned as a number would look like success.
    return wrong == 0 ? 0 : 1;
}
