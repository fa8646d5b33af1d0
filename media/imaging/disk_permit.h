// The seam to the per-disk read permits of the scanner: decoders hold a permit while they read a file.
// Until the scanner installs its gate, no disk is gated and acquiring never blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kestil::imaging {

enum class PermitClass : std::uint8_t { Foreground = 0, Background = 1 };

// A held permit; destroying it releases the disk.
class DiskPermit {
public:
    virtual ~DiskPermit() = default;
};

// Blocks until the caller holds the permit of the path's disk; null when that disk is not gated.
using DiskPermitAcquirer = std::function<std::unique_ptr<DiskPermit>(std::string_view path, PermitClass cls)>;

std::unique_ptr<DiskPermit> acquire_disk_permit(std::string_view path, PermitClass cls);
// Installs the gate (an empty function removes it).
void set_disk_permit_acquirer(DiskPermitAcquirer acquirer);

}  // namespace kestil::imaging
