/*
 * Checks how a chain of frame stages orders them, admits and removes them, and passes on the
 * picture size. Joining announces the size to a stage, which may decline it and stay out; a frame
 * then runs through the admitted stages in one shared buffer. The stages here write to a common
 * journal, so the order of calls across different stages can be compared as one list. The journal
 * is cleared before a step whose entries are to be checked alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/deal_chain.h"

namespace {

// A stage that records what the chain asks of it into a shared journal.
class JournalStage : public IVideoDeal {
  public:
    // The journal is held by reference and must outlive the stage; the tests declare it first for
    // that reason.
    JournalStage(std::string name, int type, std::vector<std::string>& journal, bool accept = true)
        : m_strName(std::move(name)), m_nType(type), m_rJournal(journal), m_bAccept(accept) {}

    bool OnNotifyFrameSize(const BITMAPINFO* info) override {
        m_rJournal.push_back("size:" + m_strName);
        // Keeps the pointer itself, not a copy, so tests can tell whose description was passed and
        // see later changes to it.
        m_pLastInfo = info;
        return m_bAccept;
    }
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override {
        m_rJournal.push_back("frame:" + m_strName);
        m_pLastInfo = info;
        m_nLastSource = sourceType;
        // Adding one to the first byte makes it a count of the stages that touched this buffer.
        frame[0] = static_cast<unsigned char>(frame[0] + 1);
    }
    int GetDealType() override { return m_nType; }

    const BITMAPINFO* m_pLastInfo = nullptr;
    int m_nLastSource = -1;

  private:
    std::string m_strName;
    int m_nType;
    std::vector<std::string>& m_rJournal;
    bool m_bAccept;
};

}  // namespace

// The stages join in mixed order, and types 1, 3, 4, 5, 5 decide the run. The two of type 5 keep
// their joining order, vcam before recorder.
TEST(DealChain, RunsByTypeThenByJoiningOrder) {
    std::vector<std::string> journal;
    JournalStage border("border", 3, journal), thin("thin", 1, journal), vcam("vcam", 5, journal),
        recorder("recorder", 5, journal), text("text", 4, journal);
    CDealChain chain;
    for (IVideoDeal* stage :
         std::initializer_list<IVideoDeal*>{&border, &vcam, &thin, &recorder, &text}) {
        ASSERT_TRUE(chain.Add(stage));
    }
    journal.clear();
    unsigned char frame[4] = {0};
    chain.DealFrame(frame, 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"frame:thin", "frame:border", "frame:text",
                                                 "frame:vcam", "frame:recorder"}));
    EXPECT_EQ(frame[0], 5);  // every stage worked on the one buffer
    EXPECT_EQ(vcam.m_nLastSource, 2);
}

TEST(DealChain, RefusesNullDuplicatesAndStagesThatDeclineTheSize) {
    std::vector<std::string> journal;
    JournalStage a("a", 2, journal), refusing("refusing", 2, journal, false);
    CDealChain chain;
    EXPECT_FALSE(chain.Add(nullptr));
    EXPECT_TRUE(chain.Add(&a));
    journal.clear();
    EXPECT_FALSE(chain.Add(&a));
    EXPECT_TRUE(journal.empty()) << "a duplicate is not notified again";
    EXPECT_FALSE(chain.Add(&refusing));
    // The declining stage was asked once, and the frame below must not reach it.
    EXPECT_EQ(journal, (std::vector<std::string>{"size:refusing"}));
    journal.clear();
    unsigned char frame[1] = {0};
    chain.DealFrame(frame, 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"frame:a"}));
}

TEST(DealChain, RemovalAndReadmissionNotifiesAgain) {
    std::vector<std::string> journal;
    JournalStage a("a", 0, journal), outsider("outsider", 0, journal);
    CDealChain chain;
    ASSERT_TRUE(chain.Add(&a));
    chain.Remove(&outsider);  // not in the chain: nothing
    chain.Remove(nullptr);
    EXPECT_FALSE(chain.Empty());
    chain.Remove(&a);
    EXPECT_TRUE(chain.Empty());
    journal.clear();
    unsigned char frame[1] = {0};
    chain.DealFrame(frame, 0);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(frame[0], 0) << "an empty chain leaves the frame alone";
    ASSERT_TRUE(chain.Add(&a));
    // Removal forgets the stage, so adding it again announces the size as on the first joining.
    EXPECT_EQ(journal, (std::vector<std::string>{"size:a"}));
}

TEST(DealChain, SizeChangeReachesEveryStageWithTheChainsOwnCopy) {
    std::vector<std::string> journal;
    JournalStage early("early", 5, journal), refusedLater("late", 0, journal);
    CDealChain chain;
    ASSERT_TRUE(chain.Add(&early));
    // Before any announcement the description is all zeros: it sizes nothing.
    BITMAPINFO zeros{};
    EXPECT_EQ(std::memcmp(early.m_pLastInfo, &zeros, sizeof(zeros)), 0);
    ASSERT_TRUE(chain.Add(&refusedLater));
    journal.clear();
    BITMAPINFO announced = platform::MakeBgr24Info(640, 480);
    chain.NotifyFrameSize(&announced);
    // Announcements follow the type as frames do: "late" has type 0 and comes first although it
    // joined second.
    EXPECT_EQ(journal, (std::vector<std::string>{"size:late", "size:early"}));
    // The chain copies the description, so the caller's may go away afterwards while the stages
    // share one address.
    EXPECT_NE(early.m_pLastInfo, &announced);
    EXPECT_EQ(early.m_pLastInfo, refusedLater.m_pLastInfo);
    EXPECT_EQ(std::memcmp(early.m_pLastInfo, &announced, sizeof(announced)), 0);
    unsigned char frame[1] = {0};
    chain.DealFrame(frame, 0);
    // 640 * 3 = 1920 bytes a row, already a multiple of 4, times 480 rows gives 921600.
    EXPECT_EQ(early.m_pLastInfo->bmiHeader.biSizeImage, 921600u);
}
