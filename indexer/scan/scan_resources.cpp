// Worker sizing from processors, free memory and the measurement variables; the root checks.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/scan/enumerate_root.h"
#include "indexer/scan/scan_driver.h"
#include "platform/memory_info.h"
#include "platform/os_error.h"

namespace kestil::indexer {

namespace {
constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kPerThread = 67108864;
}  // namespace

SystemResources query_system_resources() {
    SystemResources r;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 when it cannot tell, and that counts as one processor.
    r.cpu_count = cpus > 0 ? static_cast<std::uint64_t>(cpus) : 1;
    if (const auto mem = platform::query_memory_status()) {
        r.total_physical = mem->total_bytes;
        r.available_physical = mem->available_bytes;
        r.memory_known = true;
    }
    return r;
}

// Caps the wanted count n first by processors, then by free memory, and never returns less than 1.
// With 8 processors, 16 GiB in total and 2.25 GiB available, n = 8 drops to 6; the reserve is 2
// GiB, and the remaining 256 MiB at 64 MiB per thread gives 4.
std::uint64_t scan_worker_budget(const SystemResources& r, std::uint64_t n) {
    n = std::max<std::uint64_t>(n, 1);
    const std::uint64_t spare = r.cpu_count > 2 ? r.cpu_count - 2 : 0;
    n = std::min(n, std::max<std::uint64_t>(spare, 1));
    // Without usable memory figures, including more available than total, only the processor limit
    // applies.
    if (!r.memory_known || r.total_physical == 0 || r.available_physical > r.total_physical) return n;
    if (r.available_physical < kGiB) return 1;
    // An eighth of total memory stays free, but at least 1 GiB, so the larger share starts above 8
    // GiB. The test in the next line keeps the unsigned subtraction from wrapping.
    const std::uint64_t reserve = r.total_physical / 8 > kGiB ? r.total_physical / 8 : kGiB;
    std::uint64_t budget = r.available_physical > reserve ? (r.available_physical - reserve) / kPerThread : 0;
    budget = std::max<std::uint64_t>(budget, 1);
    return std::min(budget, n);
}

std::optional<int> parse_worker_count(const std::optional<std::string>& text) {
    if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view digits = *text;
    if (digits[0] == '+') digits.remove_prefix(1);
    // Nine digits at most keep value within an int. Leading zeros count too, so "0000000004" is
    // refused while "+8" gives 8.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 32) return std::nullopt;
    return value;
}

WorkerPlan plan_scan_workers(const EnvLookup& env, const SystemResources& resources) {
    WorkerPlan plan;
    // Only the variable's presence matters, not its value; without it both worker overrides are
    // ignored.
    plan.stage_timing = env("ORMELA_PERF_STAGE_TIMING").has_value();
    if (plan.stage_timing) plan.io_workers = parse_worker_count(env("ORMELA_PERF_IO_WORKERS"));
    if (plan.io_workers) {
        // With a valid I/O override the machine's resources are not consulted: a missing or
        // invalid CPU count becomes 4.
        plan.cpu_workers = parse_worker_count(env("ORMELA_PERF_CPU_WORKERS")).value_or(4);
    } else {
        plan.cpu_workers =
            static_cast<int>(std::min<std::uint64_t>(scan_worker_budget(resources, resources.cpu_count), 64));
    }
    return plan;
}

// Goes past stat to open the directory and read one entry, since a root can still have its
// metadata but fail on reading.
ScanStatus check_scan_root_still_readable(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return err(ScanError::failure("scan root became unavailable: " + root, platform::os_error_text(errno)));
    if (!S_ISDIR(st.st_mode)) return err(ScanError::failure("scan root is no longer a directory: " + root));
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return err(ScanError::failure("cannot read scan root: " + root, platform::os_error_text(errno)));
    // readdir returns null both at the end of a directory and on error; only errno, cleared
    // beforehand, tells an empty root from a failing one.
    errno = 0;
    (void)::readdir(dir);
    // Saved before closedir, which may change errno.
    const int e = errno;
    ::closedir(dir);
    if (e != 0) return err(ScanError::failure("scan root became unavailable: " + root, platform::os_error_text(e)));
    return {};
}

bool folder_in_nested_root(const std::vector<roots::RootSetting>& roots, const std::string& root,
                           const std::string& folder) {
    for (const auto& n : nested_roots_of(root, roots))
        if (path_under_root(folder, n)) return true;
    return false;
}

}  // namespace kestil::indexer
