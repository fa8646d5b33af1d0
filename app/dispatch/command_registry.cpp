// The handler table.
#include "app/dispatch/command_registry.h"

#include "common/json_writer.h"

namespace kestil::app {

namespace {
// "`name` " followed by `what`.
std::string about(std::string_view name, std::string_view what) {
    std::string text = "`";
    text.append(name).append("` ").append(what);
    return text;
}

// The position of a command in the page_commands() table, or -1 for an unknown name. The
// subtraction relies on find_page_command returning a pointer into that same table.
std::ptrdiff_t index_of(std::string_view name) {
    const CommandSpec* spec = find_page_command(name);
    if (!spec) return -1;
    return spec - page_commands().data();
}
}  // namespace

// Both vectors run parallel to page_commands() and get their full size here; add only assigns in
// place, so pointers returned by find stay valid as more handlers are added.
CommandRegistry::CommandRegistry() : entries_(page_commands().size()), present_(page_commands().size(), false) {}

Status CommandRegistry::add(std::string_view name, CommandFn run, NeedsState needs_state) {
    auto i = index_of(name);
    if (i < 0) return err(about(name, "is not a page command"));
    if (present_[static_cast<std::size_t>(i)]) return err(about(name, "already has a handler"));
    // The last of three refusals, all made before anything is stored, so a failed add leaves the
    // slot free.
    if (!run) return err(about(name, "was registered without a handler"));
    entries_[static_cast<std::size_t>(i)] = CommandEntry{std::move(run), needs_state};
    present_[static_cast<std::size_t>(i)] = true;
    return {};
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
    auto i = index_of(name);
    // An unknown name and a page command without a handler both give null.
    if (i < 0 || !present_[static_cast<std::size_t>(i)]) return nullptr;
    return &entries_[static_cast<std::size_t>(i)];
}

// Lists the commands still without a handler, in table order; the views point at the table's
// names.
std::vector<std::string_view> CommandRegistry::missing() const {
    std::vector<std::string_view> out;
    auto specs = page_commands();
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (!present_[i]) out.push_back(specs[i].name);
    return out;
}

shell::CommandReply text_list_reply(const std::vector<std::string>& texts) {
    JsonWriter w;
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
    return json_reply(w.take());
}

}  // namespace kestil::app
