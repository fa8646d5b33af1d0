// The image code's permit seam answered by a disk gate.
#include "media/io/install_read_permits.h"

#include <memory>
#include <string>

#include "media/imaging/disk_permit.h"

namespace kestil::media {
namespace {

// Fits the disk gate's permits to the interface the image code asks through: the installed
// callback acquires from the gate, waiting if the disk is busy, and wraps the permit in an object
// whose destruction gives the disk back.
class HeldPermit final : public imaging::DiskPermit {
public:
    explicit HeldPermit(media::DiskPermit permit) : permit_(std::move(permit)) {}

private:
    media::DiskPermit permit_;  // released with this object
};

ReadClass read_class_of(imaging::PermitClass cls) {
    return cls == imaging::PermitClass::Foreground ? ReadClass::interactive : ReadClass::background;
}

}  // namespace

void install_read_permits(DiskIoGate& gate) {
    imaging::set_disk_permit_acquirer(
        [&gate](std::string_view path, imaging::PermitClass cls) -> std::unique_ptr<imaging::DiskPermit> {
            auto permit = gate.acquire(std::string(path), read_class_of(cls));
            // No value means that the gate does not govern this path, as on a non-rotating disk;
            // the null comes back without a wait.
            if (!permit) return nullptr;
            return std::make_unique<HeldPermit>(std::move(*permit));
        });
}

}  // namespace kestil::media
