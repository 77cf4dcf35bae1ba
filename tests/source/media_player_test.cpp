// The media player on real generated clips.
#include "source/media/media_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MediaPlayerTest, NothingOpen) {
    CMediaPlayer player;
    std::vector<unsigned char> frame(640 * 480 * 3);
    EXPECT_EQ(player.CopyFrame(frame.data()), 0);
    double current = -1, total = -1;
    player.GetTimes(current, total);
    EXPECT_EQ(current, 0.0);
    EXPECT_EQ(total, 0.0);
}

}  // namespace
