/*
 * Turns a finished run, or the bytes of one status block, into text for people and JSON for
 * programs. RunText and RunJson both walk a RunResult, first step by step and then its totals. A
 * step refers to registrations and OS interrupts by index into the run's lists, so it can be
 * reported only together with its run. In the JSON, an absent step result drops its key, while
 * absent run-level state is written as null. DecodeText and DecodeJson need no run: they decode
 * the bytes they are given. Nothing here changes what it reports.
 */
#include "tools/errlog-sim/Report.h"

#include <algorithm>
#include <cstdio>

#include "decode/CperDecoder.h"
#include "decode/DecodedJson.h"
#include "decode/DecodedText.h"
#include "decode/HestDecoder.h"
#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/PrivateRegisterSpace.h"
#include "tools/errlog-sim/EfiStatus.h"

namespace errlog::cli {

namespace {

// The caller gives both forms, as in "handler ran" and "handlers ran". Only a count of 1 takes the
// first, so 0 reads "0 SCIs".
std::string Plural(uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Byte 18 of a generic error source descriptor: the notification type.
std::string NotificationOf(const std::array<uint8_t, 50> &descriptor) {
  // Corrected or uncorrected is concluded from the notification type alone: 3 is SCI and 4 is NMI
  // in ACPI's numbering. Any other type is printed as its number, without a guess at the source.
  switch (descriptor[18]) {
  case 3:
    return "corrected source, notified by SCI";
  case 4:
    return "uncorrected source, notified by NMI";
  default:
    return "source with notification type " + std::to_string(descriptor[18]);
  }
}

// Where an MMIO address lies, for people reading a trace.
std::string AddressNote(const sim::Access &a) {
  char text[48];
  // The lower bound is tested first, so the unsigned subtraction cannot wrap for an address below
  // the window.
  if (a.space == sim::Space::Mmio && a.address >= sim::kPcieConfigBase &&
      a.address - sim::kPcieConfigBase < sim::kPcieConfigSize) {
    // The offset holds the bus from bit 20, the device from bit 15, the function from bit 12 and
    // the register in the low 12 bits. Offset 0xFA004 thus prints as "cfg 00:1f.2 reg 0x004".
    const uint64_t offset = a.address - sim::kPcieConfigBase;
    std::snprintf(text, sizeof text, "  cfg %02x:%02x.%x reg 0x%03x", unsigned(offset >> 20) & 0xFF,
                  unsigned(offset >> 15) & 0x1F, unsigned(offset >> 12) & 0x7,
                  unsigned(offset & 0xFFF));
    return text;
  }
  if (a.space == sim::Space::Mmio && a.address >= sim::kPrivateConfigBase &&
      a.address - sim::kPrivateConfigBase < sim::kPrivateConfigSize) {
    // Port and register come from the whole address and not from the offset, so the base of the
    // space must have its low 24 bits clear. An address ending in C50A2C gives port 0xc5, register
    // 0x0a2c.
    std::snprintf(text, sizeof text, "  pcr port 0x%02x reg 0x%04x",
                  unsigned(a.address >> 16) & 0xFF, unsigned(a.address & 0xFFFF));
    return text;
  }
  return "";
}

// The padded columns make the accesses of a trace line up. The note from AddressNote brings its
// own leading blanks, and is empty for an address in neither window.
std::string AccessText(const sim::Access &a) {
  char text[96];
  std::snprintf(text, sizeof text, "%-4s %-5s %2u %-10s %s %-10s",
                a.space == sim::Space::Mmio ? "mmio" : "io", a.write ? "write" : "read", a.width,
                Hex(a.address).c_str(), a.write ? "<-" : "->", Hex(a.value).c_str());
  std::string line = std::string(text) + AddressNote(a);
  // Without a note, the padding of the value column would be left as trailing blanks.
  line.erase(line.find_last_not_of(' ') + 1);
  // A non-null fault marks a refused access. Only the mark is added here; RunText prints the
  // reason where it lists the faults.
  if (a.fault != nullptr) {
    line += "  REFUSED";
  }
  return line;
}

// Protocol, value and address appear only when the call has them. The "@" tells an address from a
// value, since either may be missing.
std::string ServiceText(const sim::ServiceCall &c) {
  std::string text = c.service;
  if (!c.protocol.empty()) {
    text += " " + c.protocol;
  }
  if (c.value) {
    text += " " + Hex(*c.value);
  }
  if (c.address) {
    text += " @" + Hex(*c.address);
  }
  return text + " -> " + StatusName(c.status);
}

const char *KindName(sim::OsInterrupt::Kind kind) {
  return kind == sim::OsInterrupt::Kind::Sci ? "sci" : "nmi";
}

// Without a block address the OS found nothing to decode, so the note says why and i.decoded is
// not used.
std::string InterruptText(const sim::OsInterrupt &i, const std::string &indent) {
  const bool sci = i.kind == sim::OsInterrupt::Kind::Sci;
  std::string text = indent + (sci ? "SCI" : "NMI") + ": ";
  if (!i.blockAddress) {
    return text + "the OS read no block: " + i.note + "\n";
  }
  text += std::string("the OS read the ") + (sci ? "corrected" : "uncorrected") + " block at " +
          Hex(*i.blockAddress) + "\n";
  return text + os::FormatBlockText(i.decoded, indent + "  ");
}

// A dump that is not present has only its note. Otherwise the raw bytes are decoded here, at the
// time of the report.
std::string DumpText(const DumpResult &d, const std::string &indent) {
  if (!d.present) {
    return indent + d.note + "\n";
  }
  if (d.what == DumpStep::What::Hest) {
    // FormatHestText takes no indent, unlike FormatBlockText, so its text is split and indented
    // here line by line.
    const os::DecodedHest hest = os::DecodeHest(d.bytes.data(), d.bytes.size());
    std::string text;
    const std::string body = os::FormatHestText(hest);
    size_t start = 0;
    while (start < body.size()) {
      // For a last line without a newline, end is npos and substr stops at the end of the text by
      // itself.
      const size_t end = body.find('\n', start);
      text += indent + body.substr(start, end - start) + "\n";
      // Must come before the step to the next line: npos plus 1 is 0, which would start the text
      // over without end.
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    return text;
  }
  const os::DecodedBlock block = os::DecodeStatusBlock(d.bytes.data(), d.bytes.size());
  // A block dump that is present must carry its address, which is dereferenced without a test.
  return indent + "block at " + Hex(*d.address) + "\n" + os::FormatBlockText(block, indent);
}

// The right-hand column of a step's line.
std::string Outcome(const StepResult &s) {
  // The first result that is set wins, in the order status, handlers, notifications, check. A step
  // with none of them gets an empty outcome, and RunText then prints the command alone.
  if (s.status) {
    return StatusName(*s.status);
  }
  // Tests whether a count exists, not whether it is zero: a software SMI that reached no handler
  // is worth a line of its own.
  if (s.handled) {
    return *s.handled == 0 ? "no handler ran" : Plural(*s.handled, "handler ran", "handlers ran");
  }
  if (s.notified) {
    return *s.notified == 0 ? "no notification ran"
                            : Plural(*s.notified, "notification ran", "notifications ran");
  }
  if (s.passed) {
    return *s.passed ? "ok" : "FAILED: " + s.detail;
  }
  return "";
}

// Keeps an absent value apart from a real 0, which is written as hexadecimal text.
Json NullOr(const std::optional<uint64_t> &value) {
  return value ? Json(HexText(*value)) : Json();
}

// A block that exists but has no bytes is not null: only an absent one is.
Json BytesOrNull(const std::optional<std::vector<uint8_t>> &bytes) {
  return bytes ? Json(BytesText(bytes->data(), bytes->size())) : Json();
}

Json AccessJson(const sim::Access &a) {
  Json j = Json::object();
  j["op"] = a.write ? "write" : "read";
  j["space"] = a.space == sim::Space::Mmio ? "mmio" : "io";
  j["address"] = HexText(a.address);
  j["width"] = a.width;
  j["value"] = HexText(a.value);
  // The key is there only for refused accesses, so its presence is the test a reader of the JSON
  // needs.
  if (a.fault != nullptr) {
    j["fault"] = a.fault;
  }
  return j;
}

Json ServiceJson(const sim::ServiceCall &c) {
  Json j = Json::object();
  j["service"] = c.service;
  if (!c.protocol.empty()) {
    j["protocol"] = c.protocol;
  }
  if (c.value) {
    j["value"] = HexText(*c.value);
  }
  if (c.address) {
    j["address"] = HexText(*c.address);
  }
  j["status"] = StatusName(c.status);
  return j;
}

// RunJson copies these keys into the step's own object, so they must not clash with keys such as
// "line", "command" or "status".
Json DumpJson(const DumpResult &d) {
  Json j = Json::object();
  j["what"] = d.what == DumpStep::What::Hest        ? "hest"
              : d.what == DumpStep::What::Corrected ? "corrected"
                                                    : "uncorrected";
  // The HEST dump has no address key at all, while a block whose address is unknown has one that
  // is null.
  if (d.what != DumpStep::What::Hest) {
    j["address"] = NullOr(d.address);
  }
  if (!d.present) {
    j["bytes"] = nullptr;
    j["decoded"] = nullptr;
    j["note"] = d.note;
    return j;
  }
  j["bytes"] = BytesText(d.bytes.data(), d.bytes.size());
  if (d.what == DumpStep::What::Hest) {
    j["decoded"] = os::HestToJson(os::DecodeHest(d.bytes.data(), d.bytes.size()));
  } else {
    j["decoded"] = os::BlockToJson(os::DecodeStatusBlock(d.bytes.data(), d.bytes.size()));
  }
  return j;
}

Json SourceJson(const std::optional<SourceState> &s) {
  if (!s) {
    return nullptr;
  }
  Json j = Json::object();
  j["source_id"] = s->sourceId;
  j["descriptor"] = BytesText(s->descriptor.data(), s->descriptor.size());
  j["cell"] = NullOr(s->cell);
  j["block"] = NullOr(s->block);
  j["length"] = s->length;
  return j;
}

// Null on two levels: the whole object when the run has no lock state, and "blocks" alone while
// nothing has fixed the blocks. In the second case the other keys are still written.
Json LockJson(const std::optional<LockState> &lock) {
  if (!lock) {
    return nullptr;
  }
  Json j = Json::object();
  const bool fixed = !lock->fixedBy.empty();
  j["fixed_by"] = fixed ? Json(lock->fixedBy) : Json(nullptr);
  Json blocks = nullptr;
  if (fixed) {
    blocks = Json::object();
    // Index 0 is the corrected block and index 1 the uncorrected one; LockText relies on the same
    // order.
    for (size_t i = 0; i < lock->blocks.size(); i++) {
      Json b = Json::object();
      b["address"] = NullOr(lock->blocks[i].address);
      b["refused"] = lock->blocks[i].refused;
      blocks[i == 0 ? "corrected" : "uncorrected"] = std::move(b);
    }
  }
  j["blocks"] = std::move(blocks);
  j["pmc_base"] = NullOr(lock->pmcBase);
  j["gpe_routing"] = NullOr(lock->gpeRouting);
  j["tco_base"] = NullOr(lock->tcoBase);
  Json refused = Json::object();
  refused["pmc_base"] = lock->pmcRefusals;
  refused["tco_base"] = lock->tcoRefusals;
  j["refusals"] = std::move(refused);
  return j;
}

// What the driver's start-up status would say of the lock: said only when
// something is out of the ordinary.
std::string LockText(const std::optional<LockState> &lock) {
  if (!lock) {
    return "";
  }
  std::string out;
  // Compared as text, so this must stay the same string that the run stores in fixedBy. Other
  // values are not reported here, though the JSON gives any of them.
  if (lock->fixedBy == "driver-entry") {
    out += "the driver could not watch for the SMM lock: it fixed its blocks at its entry\n";
  }
  for (size_t i = 0; i < lock->blocks.size(); i++) {
    if (lock->blocks[i].refused) {
      out += std::string("the lock refused the ") + (i == 0 ? "corrected" : "uncorrected") +
             " cell's block: the source has none\n";
    }
  }
  // The two refusal counts are independent of each other and of the blocks, so one run can yield
  // several of these lines.
  if (lock->pmcRefusals != 0) {
    out += "a moved power-management controller base refused " +
           Plural(lock->pmcRefusals, "time", "times") + "\n";
  }
  if (lock->tcoRefusals != 0) {
    out += "a moved TCO base refused " + Plural(lock->tcoRefusals, "time", "times") + "\n";
  }
  return out;
}

// "block" and "decoded" are present either way, null when the OS read nothing; "note" is added
// only in that case to say why.
Json InterruptJson(const OsEvent &e) {
  const sim::OsInterrupt &i = e.interrupt;
  Json j = Json::object();
  j["kind"] = KindName(i.kind);
  j["line"] = e.line;
  j["block_address"] = NullOr(i.blockAddress);
  if (i.blockAddress) {
    j["block"] = BytesText(i.block.data(), i.block.size());
    j["decoded"] = os::BlockToJson(i.decoded);
  } else {
    j["block"] = nullptr;
    j["decoded"] = nullptr;
    j["note"] = i.note;
  }
  return j;
}

} // namespace

// The file name and the commands come from outside and pass through EscapeControl, so that control
// characters in a script do not reach the terminal. Below a step's line its details follow in a
// fixed order, indented by eight blanks.
std::string RunText(const RunResult &run) {
  std::string out = "errlog-sim: " + EscapeControl(run.file) + "\n";
  const std::string indent(8, ' ');
  for (const StepResult &s : run.steps) {
    char head[32];
    std::snprintf(head, sizeof head, "%4zu  ", s.line);
    std::string line = head + EscapeControl(s.command);
    const std::string outcome = Outcome(s);
    if (!outcome.empty()) {
      // The outcome in its own column; a long command pushes it to the next line.
      constexpr size_t kColumn = 50;
      // At least two blanks must separate command and outcome: a line of 48 characters still fits,
      // 48 + 2 being 50, while one of 49 sends the outcome to the next line, at the same column.
      if (line.size() + 2 > kColumn) {
        line += "\n";
        line += std::string(kColumn, ' ');
      } else {
        line.resize(kColumn, ' ');
      }
      line += outcome;
    }
    out += line + "\n";
    // Said only when the window does not decode; the JSON gives the window in both cases.
    if (s.configWindow && !s.configWindow->decodes) {
      out += indent + "start-up: nothing decodes the configuration window at " +
             Hex(s.configWindow->base) + " (host bridge 00:00.0 reads vendor id " +
             Hex(s.configWindow->hostBridgeVendorId) + ")\n";
    }
    // The step holds indexes, and the registrations themselves are in the run, as are the
    // interrupts below.
    for (size_t r : s.registrations) {
      const sim::Registration &g = run.registrations[r];
      out += indent + "RegisterErrorSource: " + NotificationOf(g.descriptor) + " -> " +
             StatusName(g.status) + "\n";
    }
    for (size_t i : s.interrupts) {
      out += InterruptText(run.os[i].interrupt, indent);
    }
    if (s.dump) {
      out += DumpText(*s.dump, indent);
    }
    // A traced step in which nothing happened prints no headings. The JSON shows it with empty
    // arrays instead.
    if (s.traced && (!s.services.empty() || !s.trace.empty())) {
      if (!s.services.empty()) {
        out += indent + "services:\n";
        for (const auto &c : s.services) {
          out += indent + "  " + ServiceText(c) + "\n";
        }
      }
      if (!s.trace.empty()) {
        // The count includes the accesses left out: 10 kept and 90 omitted give "accesses: 100".
        out += indent + "accesses: " + std::to_string(s.trace.size() + s.traceOmitted) + "\n";
        for (size_t k = 0; k < s.trace.size(); k++) {
          // traceOmittedAt is an index into the kept accesses, and the gap lies just before that
          // one: at 5, the note stands between the fifth and the sixth.
          if (k == s.traceOmittedAt && s.traceOmitted > 0) {
            out += indent + "  ... " + std::to_string(s.traceOmitted) +
                   " accesses left out (trace limit) ...\n";
          }
          out += indent + "  " + AccessText(s.trace[k]) + "\n";
        }
      }
    }
    // Printed whether or not the step is traced, so a refusal shows up without tracing. Each entry
    // must have a reason, as a null pointer cannot be appended to a string.
    for (const auto &a : s.faults) {
      out += indent + "refused by the hardware: " + AccessText(a) + ": " + a.fault + "\n";
    }
    for (const auto &b : s.unbackedBlocks) {
      out += indent + "the " + (b.corrected ? "corrected" : "uncorrected") + " block at " +
             Hex(b.address) + " lies where nothing backs memory: it reads all ones\n";
    }
    for (const auto &w : s.unbackedWrites) {
      out += indent + "unbacked memory: " + Plural(w.size, "byte", "bytes") + " stored at " +
             Hex(w.base) + " vanished\n";
    }
  }
  // The steps listed above are those the run holds up to the error; the totals below still follow.
  if (run.error) {
    out +=
        "stopped at line " + std::to_string(run.error->Line()) + ": " + run.error->Message() + "\n";
  }
  out += LockText(run.lock);
  out += "interrupts taken by the OS: " + Plural(run.scis, "SCI", "SCIs") + ", " +
         Plural(run.nmis, "NMI", "NMIs") + "\n";
  const size_t expectations = run.expectationsPassed + run.expectationsFailed;
  // A scenario without checks gets no line here, as "0 of 0 met" would say nothing. With one
  // failure in four it reads "3 of 4 met, 1 FAILED".
  if (expectations > 0) {
    out += "expectations: " + std::to_string(run.expectationsPassed) + " of " +
           std::to_string(expectations) + " met";
    out +=
        run.expectationsFailed ? ", " + std::to_string(run.expectationsFailed) + " FAILED\n" : "\n";
  }
  return out;
}

// Unlike the text, this gives the file name and commands as they are and leaves the escaping to
// the JSON library. Step keys appear only where the step has that result; keys of the run are
// always there, null where there is nothing to tell.
Json RunJson(const RunResult &run) {
  Json j = Json::object();
  j["scenario"] = run.file;

  Json steps = Json::array();
  for (const StepResult &s : run.steps) {
    Json step = Json::object();
    step["line"] = s.line;
    step["command"] = s.command;
    if (s.status) {
      step["status"] = StatusName(*s.status);
    }
    if (s.notified) {
      step["notified"] = *s.notified;
    }
    // A count of 0 is still written: the key depends on the step having a count, not on its size.
    if (s.handled) {
      step["handled"] = *s.handled;
    }
    if (s.passed) {
      step["passed"] = *s.passed;
      // Given for passed checks too, whereas the text shows the detail only on failure.
      step["detail"] = s.detail;
    }
    if (!s.interrupts.empty()) {
      Json kinds = Json::array();
      for (size_t i : s.interrupts) {
        // Only the kinds, for a quick look; the full records are in the run's "os" list, whose
        // "line" leads back to the step.
        kinds.push_back(KindName(run.os[i].interrupt.kind));
      }
      step["interrupts"] = std::move(kinds);
    }
    if (s.dump) {
      // Kept in a named variable because items() refers to the object, which has to outlive the
      // loop. The keys land directly in the step, without an object of their own.
      const Json dump = DumpJson(*s.dump);
      for (const auto &[key, value] : dump.items()) {
        step[key] = value;
      }
    }
    // A traced step has both arrays even when they are empty, which tells it from an untraced step
    // that lacks the keys.
    if (s.traced) {
      Json trace = Json::array();
      for (const auto &a : s.trace) {
        trace.push_back(AccessJson(a));
      }
      Json services = Json::array();
      for (const auto &c : s.services) {
        services.push_back(ServiceJson(c));
      }
      step["trace"] = std::move(trace);
      step["services"] = std::move(services);
      // The two keys come together. The trace array holds only the kept accesses, so a reader adds
      // the omitted count to its length to get the total.
      if (s.traceOmitted > 0) {
        step["trace_omitted"] = s.traceOmitted;
        step["trace_omitted_at"] = s.traceOmittedAt;
      }
    }
    // Outside the traced branch, so refused accesses are reported for untraced steps too; in a
    // traced step the two lists are written independently.
    if (!s.faults.empty()) {
      Json faults = Json::array();
      for (const auto &a : s.faults) {
        faults.push_back(AccessJson(a));
      }
      step["faults"] = std::move(faults);
    }
    if (!s.unbackedBlocks.empty()) {
      Json blocks = Json::array();
      for (const auto &b : s.unbackedBlocks) {
        Json block = Json::object();
        block["source"] = b.corrected ? "corrected" : "uncorrected";
        block["address"] = HexText(b.address);
        blocks.push_back(std::move(block));
      }
      step["unbacked_blocks"] = std::move(blocks);
    }
    if (!s.unbackedWrites.empty()) {
      Json writes = Json::array();
      for (const auto &w : s.unbackedWrites) {
        Json write = Json::object();
        write["address"] = HexText(w.base);
        write["length"] = w.size;
        writes.push_back(std::move(write));
      }
      step["unbacked_writes"] = std::move(writes);
    }
    steps.push_back(std::move(step));
  }
  j["steps"] = std::move(steps);

  Json registrations = Json::array();
  for (const auto &g : run.registrations) {
    Json r = Json::object();
    r["type"] = g.type;
    r["flags"] = HexText(g.flags);
    // Any non-zero value counts as enabled, so the JSON gets a plain boolean.
    r["enabled"] = g.enabled != 0;
    r["records"] = g.records;
    r["sections"] = g.sections;
    r["descriptor"] = BytesText(g.descriptor.data(), g.descriptor.size());
    r["status"] = StatusName(g.status);
    registrations.push_back(std::move(r));
  }
  j["registrations"] = std::move(registrations);

  Json handlers = Json::array();
  for (uint64_t v : run.swsmiHandlers) {
    handlers.push_back(HexText(v));
  }
  j["swsmi_handlers"] = std::move(handlers);
  j["protocol_installed"] = run.protocolInstalled;
  // What the driver's entry found at the configuration window it was built
  // for; null before a load in SMM.
  if (run.configWindow) {
    Json window = Json::object();
    window["base"] = HexText(run.configWindow->base);
    window["host_bridge_vendor_id"] = HexText(run.configWindow->hostBridgeVendorId);
    window["decodes"] = run.configWindow->decodes;
    j["config_window"] = std::move(window);
  } else {
    j["config_window"] = Json();
  }

  Json sources = Json::object();
  sources["corrected"] = SourceJson(run.corrected);
  sources["uncorrected"] = SourceJson(run.uncorrected);
  j["sources"] = std::move(sources);
  j["lock"] = LockJson(run.lock);

  Json blocks = Json::object();
  blocks["corrected"] = BytesOrNull(run.correctedBlock);
  blocks["uncorrected"] = BytesOrNull(run.uncorrectedBlock);
  j["blocks"] = std::move(blocks);

  Json interrupts = Json::object();
  interrupts["sci"] = run.scis;
  interrupts["nmi"] = run.nmis;
  j["interrupts"] = std::move(interrupts);

  Json os = Json::array();
  // In the order of the run's list, which is the one the steps' indexes point into.
  for (const OsEvent &e : run.os) {
    os.push_back(InterruptJson(e));
  }
  j["os"] = std::move(os);

  Json expectations = Json::object();
  expectations["passed"] = run.expectationsPassed;
  expectations["failed"] = run.expectationsFailed;
  j["expectations"] = std::move(expectations);

  if (run.error) {
    Json error = Json::object();
    error["file"] = run.error->File();
    error["line"] = run.error->Line();
    error["message"] = run.error->Message();
    j["error"] = std::move(error);
  } else {
    j["error"] = nullptr;
  }
  // The cast makes the exit status a plain number in the JSON.
  j["exit_status"] = unsigned(run.ExitCode());
  return j;
}

namespace {

// The last line of decode's text: whether Linux 6.1 takes the block, and how
// many problems there are of each kind.
std::string DecodeVerdict(const os::DecodedBlock &block) {
  // Returned before any counting: the breakdown below applies only to a block with something to
  // report.
  if (block.Acceptable()) {
    return "an OS would accept this block\n";
  }
  std::string kinds;
  // A kind of concern missing from this list would be left out of the brackets, so a new one has
  // to be added here.
  for (const os::Concern concern :
       {os::Concern::LinuxRefuses, os::Concern::LinuxReadsOtherwise, os::Concern::LayoutOnly}) {
    const auto count =
        std::count_if(block.findings.begin(), block.findings.end(),
                      [concern](const os::Finding &f) { return f.concern == concern; });
    // Kinds without findings are skipped, and the comma goes in only after the first kind printed.
    if (count != 0) {
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + os::ConcernText(concern);
    }
  }
  // Having problems does not mean being refused: a block that is not acceptable may still be taken
  // by Linux. The total comes from the block's problems, the numbers in brackets from its
  // findings.
  return std::string(block.LinuxRefuses() ? "Linux 6.1 would refuse this block: "
                                          : "Linux 6.1 would take this block: ") +
         Plural(block.problems.size(), "problem", "problems") + " (" + kinds + ")\n";
}

} // namespace

// Decodes the whole file as one block, prints its size and contents, and puts the verdict last,
// where it is easy to find. Only the file name needs escaping here, as it is the one text taken
// from outside as it stands.
std::string DecodeText(const std::string &file, const std::vector<uint8_t> &bytes) {
  const os::DecodedBlock block = os::DecodeStatusBlock(bytes.data(), bytes.size());
  std::string out = EscapeControl(file) + ": " + Plural(bytes.size(), "byte", "bytes") + "\n";
  out += os::FormatBlockText(block, "  ");
  out += DecodeVerdict(block);
  return out;
}

// Gives the verdict as two separate booleans, because "not acceptable" and "refused by Linux" can
// differ. The raw bytes stand beside the decoded form, so a reader can check one against the
// other.
Json DecodeJson(const std::string &file, const std::vector<uint8_t> &bytes) {
  const os::DecodedBlock block = os::DecodeStatusBlock(bytes.data(), bytes.size());
  Json j = Json::object();
  j["file"] = file;
  j["length"] = bytes.size();
  j["bytes"] = BytesText(bytes.data(), bytes.size());
  j["acceptable"] = block.Acceptable();
  j["linuxRefuses"] = block.LinuxRefuses();
  j["decoded"] = os::BlockToJson(block);
  return j;
}

} // namespace errlog::cli
