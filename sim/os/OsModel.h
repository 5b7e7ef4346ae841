// The operating system as the driver's notifications reach it. After each SMI
// (a software SMI or a protocol call made by an SMM handler) it takes the
// interrupts the chipset raised: on an SCI it reads and decodes the corrected
// source's block, on an NMI the uncorrected source's. Like Linux's APEI driver
// it then writes 0 to the block's BlockStatus to hand the block back to
// firmware (a switch turns that off), and after an SCI the platform's GPE
// method clears the pad's GPE status. At boot it enables the GPE that the
// platform names for the SCI pad (111 with the routing at reset).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/CperDecoder.h"
#include "sim/firmware/PhysicalMemory.h"
#include "sim/firmware/Registry.h"
#include "sim/hw/Chipset.h"

namespace errlog::sim {

struct OsInterrupt {
  enum class Kind { Sci, Nmi } kind;
  std::optional<uint64_t> blockAddress; // none when the source has no readable block
  std::vector<uint8_t> block;           // the bytes read, over the source's block length
  os::DecodedBlock decoded;
  std::string note; // why no block was read, if none was
};

class OsModel {
public:
  OsModel(PhysicalMemory &memory, Registry &registry, Chipset &chipset);
  // The OS goes, and with it the GPE enable it set (the chipset outlives it).
  ~OsModel();
  OsModel(const OsModel &) = delete;
  OsModel &operator=(const OsModel &) = delete;

  // Takes and handles the interrupts raised since the last call.
  void Deliver();

  void SetAcknowledge(bool on) { acknowledge_ = on; }
  // The GPE whose SCI the OS handles; the OS enables it, and only it.
  void HandleGpe(unsigned gpe);
  std::optional<unsigned> HandledGpe() const { return handledGpe_; }
  // Whether the OS decodes what it read (default on). A fuzzer that checks
  // the driver's stores turns it off: the decoder is a target of its own, and
  // its text is the slowest part of an interrupt.
  void SetDecoding(bool on) { decoding_ = on; }
  bool Acknowledging() const { return acknowledge_; }
  bool Decoding() const { return decoding_; }
  unsigned Scis() const { return scis_; }
  unsigned Nmis() const { return nmis_; }
  const std::vector<OsInterrupt> &Interrupts() const { return interrupts_; }

private:
  void Handle(OsInterrupt::Kind kind);

  PhysicalMemory &memory_;
  Registry &registry_;
  Chipset &chipset_;
  bool acknowledge_ = true;
  std::optional<unsigned> handledGpe_;
  bool decoding_ = true;
  unsigned scis_ = 0;
  unsigned nmis_ = 0;
  std::vector<OsInterrupt> interrupts_;
};

} // namespace errlog::sim
