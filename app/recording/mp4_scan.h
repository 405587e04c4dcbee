// What a fragmented MP4 file holds, read from its boxes without reading its media: where its last
// complete part ends, the picture size and how far its complete fragments play.
//
// The recorder writes a movie header (moov) and then one fragment (moof + mdat) per key frame. A
// recording cut short by a crash, a kill or a power loss ends in a torn piece: a box header or body
// that never reached the disk, or a fragment's index (moof) without its media. Everything before
// that piece plays; cutting the file there leaves a file every player reads to its end.
#pragma once

#include <QtGlobal>

class QIODevice;

namespace zorva {

struct Mp4Scan
{
    qint64 size = 0;        // bytes the device holds
    qint64 completeEnd = 0; // end of the last complete top-level box; a moof counts only with its mdat
    bool movie = false;     // the movie header was read
    qint64 width = 0;       // display size of the first video track
    qint64 height = 0;
    qint64 durationMs = 0;   // what the video of the complete fragments plays (its samples added up)
    qint64 videoSamples = 0; // video samples in the complete fragments
    int fragments = 0;       // complete fragments

    bool torn() const { return completeEnd < size; }
};

// Reads box headers and the small index boxes only and seeks over media, so a long recording costs
// a few reads per fragment. Never fails: a box that cannot be read ends the complete part there.
Mp4Scan scanMp4(QIODevice &device);

} // namespace zorva
