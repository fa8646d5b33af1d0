// Puts the image code's file reads under the per-disk read permits of the scanner.
#pragma once

#include "media/io/read_permits.h"

namespace kestil::media {

// From now on every permit the image code asks for is taken from `gate`: foreground reads as
// interactive ones, background reads as background ones. Start-up calls it once with the process-wide
// gate; `gate` must outlive every later read.
void install_read_permits(DiskIoGate& gate = process_disk_io_gate());

}  // namespace kestil::media
