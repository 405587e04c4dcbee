// A recording's file after a crash may end anywhere, and the start-up scan reads it: any bytes give
// a result, never a read outside them; the complete part ends inside the file and, cut there, scans
// whole to the same content.
#include "app/recording/mp4_scan.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

zorva::Mp4Scan scan(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return zorva::scanMp4(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const zorva::Mp4Scan first = scan(bytes);
    if (first.size != qint64(size) || first.completeEnd < 0 || first.completeEnd > first.size ||
        first.durationMs < 0 || first.videoSamples < 0 || first.fragments < 0)
        std::abort();
    const zorva::Mp4Scan cut = scan(bytes.left(first.completeEnd));
    if (cut.torn() || cut.videoSamples != first.videoSamples || cut.durationMs != first.durationMs ||
        cut.fragments != first.fragments || cut.width != first.width || cut.height != first.height)
        std::abort();
    return 0;
}
