#include "sim/os/OsModel.h"

namespace errlog::sim {

OsModel::OsModel(PhysicalMemory &memory, Registry &registry, Chipset &chipset)
    : memory_(memory), registry_(registry), chipset_(chipset) {
  // The platform's ACPI tables name the GPE of the SCI pad as the routing
  // gives it at boot, and the OS enables that GPE for its handler.
  HandleGpe(chipset_.GpeOf(kSciPadGroup, kSciPadNumber));
}

OsModel::~OsModel() {
  if (handledGpe_) {
    chipset_.EnableGpe(*handledGpe_, false);
  }
}

void OsModel::HandleGpe(unsigned gpe) {
  if (handledGpe_) {
    chipset_.EnableGpe(*handledGpe_, false);
  }
  handledGpe_ = gpe;
  chipset_.EnableGpe(gpe, true);
}

void OsModel::Deliver() {
  // The SCI is level-triggered: it is taken once for as long as a GPE status
  // bit and its enable bit are both set, and the GPE method then clears it.
  if (chipset_.SciAsserted()) {
    Handle(OsInterrupt::Kind::Sci);
    chipset_.AcknowledgeSci();
  }
  for (unsigned n = chipset_.TakeNmis(); n > 0; n--) {
    Handle(OsInterrupt::Kind::Nmi);
  }
}

void OsModel::Handle(OsInterrupt::Kind kind) {
  OsInterrupt event{kind, std::nullopt, {}, {}, {}};
  (kind == OsInterrupt::Kind::Sci ? scis_ : nmis_)++;

  // The OS finds the block as it learnt from the HEST: through the status
  // address in the source's entry, and the cell that address points to.
  const RegisteredSource *source =
      kind == OsInterrupt::Kind::Sci ? registry_.Corrected() : registry_.Uncorrected();
  if (source == nullptr) {
    event.note = "no such error source was published";
  } else {
    const uint64_t cell = source->descriptor->ErrorStatusAddress.Address;
    if (cell == 0 || !memory_.Contains(cell, 8)) {
      event.note = "the source's status address is not readable";
    } else {
      const uint64_t block = memory_.Read(cell, 64);
      const uint32_t length = source->descriptor->ErrorStatusBlockLength;
      if (block == 0) {
        event.note = "the source's cell holds no block address";
      } else if (!memory_.Contains(block, length) || memory_.InSmram(block, length)) {
        event.note = "the block lies outside the memory the OS can read";
      } else {
        event.blockAddress = block;
        event.block = memory_.Bytes(block, length);
        if (decoding_) {
          event.decoded = os::DecodeStatusBlock(event.block.data(), event.block.size());
        }
        if (acknowledge_) {
          memory_.Write(block, 32, 0);
        }
      }
    }
  }
  interrupts_.push_back(std::move(event));
}

} // namespace errlog::sim
