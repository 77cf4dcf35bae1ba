// Media file helpers for the media list and the record lists: a file's
// duration, the 80 × 60 thumbnail of a video's first picture, and a writer of
// 24-bit bitmap files that scales to a given size. No state, no threads; safe
// to call from any thread.
#pragma once

#include <string>

// Duration of the file's container in seconds with its fraction; 0.0 when
// the file is missing, cannot be opened or analysed, or has no known duration.
double GetMediaFileDuration(const char* path);

// Writes the 80 × 60 bitmap of the first decodable picture of the first video
// stream to `bmpPath`. False when the file is missing, cannot be opened or
// analysed, has no video stream or no working decoder; true once decoding was
// set up, whether or not a picture was found and written. Pictures are held to
// the bounds of picture files (media::kMaxPicturePixels): a larger one is
// refused and gives no bitmap. Why a file gives none (a refused decoder, no
// picture within the bounds) goes to `refusal` when it is not null, for the
// caller's log: this layer has no log of its own. A large
// picture is decoded at a reduced size where its decoder can (JPEG), so a
// photo costs a fraction of its full size.
bool MakeVideoThumbnail(const char* mediaPath, const char* bmpPath, std::string* refusal = nullptr);

// Writes `pixels` (B, G, R, rows of srcWidth × 3 bytes one after the other, in
// their order) as a dstWidth × dstHeight 24-bit bitmap file, bicubic-scaled
// when the sizes differ. Rows are written without padding. Nothing is written
// when `pixels` is null, a size is not positive or the file cannot be created.
void SaveThumbnailBitmap(int dstWidth, const unsigned char* pixels, int srcWidth, int srcHeight,
                         int dstHeight, const char* bmpPath);
