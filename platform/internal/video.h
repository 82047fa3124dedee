// SPDX-License-Identifier: MIT
// video.h - the emulated video adapters: the INT 10h services, the video
// fields of the BIOS data area, the mode control ports 3B8h and 3D8h and the
// CRTC's cursor and start address registers.
// Internal to the platform; the program reaches it through int86 and outp.
//
// Each adapter answers the calls its own BIOS knows:
//   all          00h-03h, 05h-0Ah, 0Eh, 0Fh
//   EGA, VGA     1003h (blink or intensity), 1130h (font information),
//                12h BL=10h (EGA information)
//   MCGA         1003h, 1130h, 1A00h (display combination code 0Ch)
//   VGA          1A00h (display combination code 08h)
// Any other call leaves the registers as they came. The BIOS functions read
// their state back from the data area, as a real BIOS does, so a program that
// changes a field there (the EGA control byte at 0087h, say) is obeyed.
//
// NOT IMPLEMENTED: drawing characters, scrolling and reading cells in the
// graphics modes (the cursor still moves); fonts and rows other than the
// mode's own (1100h-1124h); palettes and the attribute controller's other
// registers; the status ports 3BAh/3DAh; geometry changes written directly to
// the mode control or CRTC registers (only the blink, black-and-white and
// video-enable bits, the start address and the cursor registers take effect).
#pragma once

#include "platform/machine.h"

namespace pc {

class VideoAdapter {
public:
    VideoAdapter(Machine& machine, Adapter kind);
    ~VideoAdapter();

    // Power-on: the BIOS sets its start mode (3 on colour adapters, 7 on the
    // MDA and the EGA with a monochrome monitor), fills the data area and
    // clears video memory.
    void reset();

    // INT 10h. Functions the adapter's BIOS does not know leave the
    // registers as they came, as such a BIOS does.
    void int10(Regs& regs);

    // Mode control and other video ports; false when the port is not the
    // adapter's (the caller then treats it as an empty bus).
    bool port_out(std::uint16_t port, std::uint8_t value);
    std::optional<std::uint8_t> port_in(std::uint16_t port);

    DisplayState state() const;
    Adapter kind() const { return kind_; }

private:
    struct Impl;
    Adapter kind_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
