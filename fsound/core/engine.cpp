// The library as the back-ends see it: each of the Engine's calls, made on a
// back-end's own thread, handed to the part of the core it is for. Standing
// above the mixer, the output and the recording, this is where the core's
// table of those calls lives.
#include "fsound/core/library.h"

namespace fsound::core {

void Library::render(std::int16_t* out, std::size_t frames) { render_frames(*this, out, frames); }

std::size_t Library::remix(std::int64_t from, std::int16_t* out, std::size_t frames) {
    return remix_frames(*this, from, out, frames);
}

void Library::output_heard(std::int64_t at_ns, std::int64_t heard) {
    report_heard(*this, at_ns, heard);
}

void Library::captured(const void* bytes, std::size_t size) { capture_frames(*this, bytes, size); }

void Library::input_failed() { fail_input(*this); }

void Library::connection_lost() {
    output.failed.store(true);
    fail_input(*this);
}

Tick Library::tick(std::int64_t now, std::int64_t alive_ns) {
    return tick_output(*this, now, alive_ns);
}

}  // namespace fsound::core
