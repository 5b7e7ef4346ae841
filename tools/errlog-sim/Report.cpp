#include "tools/errlog-sim/Report.h"

#include <cstdio>

#include "sim/hw/PciConfigSpace.h"
#include "sim/hw/PrivateRegisterSpace.h"
#include "sim/os/CperDecoder.h"
#include "tools/errlog-sim/EfiStatus.h"

namespace errlog::cli {

namespace {

std::string Plural(uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Byte 18 of a generic error source descriptor: the notification type.
std::string NotificationOf(const std::array<uint8_t, 50> &descriptor) {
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
  if (a.space == sim::Space::Mmio && a.address >= sim::kPcieConfigBase &&
      a.address - sim::kPcieConfigBase < sim::kPcieConfigSize) {
    const uint64_t offset = a.address - sim::kPcieConfigBase;
    std::snprintf(text, sizeof text, "  cfg %02x:%02x.%x reg 0x%03x", unsigned(offset >> 20) & 0xFF,
                  unsigned(offset >> 15) & 0x1F, unsigned(offset >> 12) & 0x7,
                  unsigned(offset & 0xFFF));
    return text;
  }
  if (a.space == sim::Space::Mmio && a.address >= sim::kPrivateConfigBase &&
      a.address - sim::kPrivateConfigBase < sim::kPrivateConfigSize) {
    std::snprintf(text, sizeof text, "  pcr port 0x%02x reg 0x%04x",
                  unsigned(a.address >> 16) & 0xFF, unsigned(a.address & 0xFFFF));
    return text;
  }
  return "";
}

std::string AccessText(const sim::Access &a) {
  char text[96];
  std::snprintf(text, sizeof text, "%-4s %-5s %2u %-10s %s %-10s",
                a.space == sim::Space::Mmio ? "mmio" : "io", a.write ? "write" : "read", a.width,
                Hex(a.address).c_str(), a.write ? "<-" : "->", Hex(a.value).c_str());
  std::string line = std::string(text) + AddressNote(a);
  line.erase(line.find_last_not_of(' ') + 1);
  if (a.fault != nullptr) {
    line += "  REFUSED";
  }
  return line;
}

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

std::string DumpText(const DumpResult &d, const std::string &indent) {
  if (!d.present) {
    return indent + d.note + "\n";
  }
  if (d.what == DumpStep::What::Hest) {
    const os::DecodedHest hest = os::DecodeHest(d.bytes.data(), d.bytes.size());
    std::string text;
    const std::string body = os::FormatHestText(hest);
    size_t start = 0;
    while (start < body.size()) {
      const size_t end = body.find('\n', start);
      text += indent + body.substr(start, end - start) + "\n";
      if (end == std::string::npos) {
        break;
      }
      start = end + 1;
    }
    return text;
  }
  const os::DecodedBlock block = os::DecodeStatusBlock(d.bytes.data(), d.bytes.size());
  return indent + "block at " + Hex(*d.address) + "\n" + os::FormatBlockText(block, indent);
}

// The right-hand column of a step's line.
std::string Outcome(const StepResult &s) {
  if (s.status) {
    return StatusName(*s.status);
  }
  if (s.handled) {
    return *s.handled == 0 ? "no handler ran" : Plural(*s.handled, "handler ran", "handlers ran");
  }
  if (s.passed) {
    return *s.passed ? "ok" : "FAILED: " + s.detail;
  }
  return "";
}

Json NullOr(const std::optional<uint64_t> &value) {
  return value ? Json::Hex(*value) : Json::Null();
}

Json BytesOrNull(const std::optional<std::vector<uint8_t>> &bytes) {
  return bytes ? Json::Bytes(bytes->data(), bytes->size()) : Json::Null();
}

Json AccessJson(const sim::Access &a) {
  Json j = Json::Object();
  j.Set("op", Json::String(a.write ? "write" : "read"));
  j.Set("space", Json::String(a.space == sim::Space::Mmio ? "mmio" : "io"));
  j.Set("address", Json::Hex(a.address));
  j.Set("width", Json::Unsigned(a.width));
  j.Set("value", Json::Hex(a.value));
  if (a.fault != nullptr) {
    j.Set("fault", Json::String(a.fault));
  }
  return j;
}

Json ServiceJson(const sim::ServiceCall &c) {
  Json j = Json::Object();
  j.Set("service", Json::String(c.service));
  if (!c.protocol.empty()) {
    j.Set("protocol", Json::String(c.protocol));
  }
  if (c.value) {
    j.Set("value", Json::Hex(*c.value));
  }
  if (c.address) {
    j.Set("address", Json::Hex(*c.address));
  }
  j.Set("status", Json::String(StatusName(c.status)));
  return j;
}

Json DumpJson(const DumpResult &d) {
  Json j = Json::Object();
  j.Set("what", Json::String(d.what == DumpStep::What::Hest        ? "hest"
                             : d.what == DumpStep::What::Corrected ? "corrected"
                                                                   : "uncorrected"));
  if (d.what != DumpStep::What::Hest) {
    j.Set("address", NullOr(d.address));
  }
  if (!d.present) {
    j.Set("bytes", Json::Null());
    j.Set("decoded", Json::Null());
    j.Set("note", Json::String(d.note));
    return j;
  }
  j.Set("bytes", Json::Bytes(d.bytes.data(), d.bytes.size()));
  if (d.what == DumpStep::What::Hest) {
    j.Set("decoded", os::HestToJson(os::DecodeHest(d.bytes.data(), d.bytes.size())));
  } else {
    j.Set("decoded", os::BlockToJson(os::DecodeStatusBlock(d.bytes.data(), d.bytes.size())));
  }
  return j;
}

Json SourceJson(const std::optional<SourceState> &s) {
  if (!s) {
    return Json::Null();
  }
  Json j = Json::Object();
  j.Set("source_id", Json::Unsigned(s->sourceId));
  j.Set("descriptor", Json::Bytes(s->descriptor.data(), s->descriptor.size()));
  j.Set("cell", NullOr(s->cell));
  j.Set("block", NullOr(s->block));
  j.Set("length", Json::Unsigned(s->length));
  return j;
}

Json InterruptJson(const OsEvent &e) {
  const sim::OsInterrupt &i = e.interrupt;
  Json j = Json::Object();
  j.Set("kind", Json::String(KindName(i.kind)));
  j.Set("line", Json::Unsigned(e.line));
  j.Set("block_address", NullOr(i.blockAddress));
  if (i.blockAddress) {
    j.Set("block", Json::Bytes(i.block.data(), i.block.size()));
    j.Set("decoded", os::BlockToJson(i.decoded));
  } else {
    j.Set("block", Json::Null());
    j.Set("decoded", Json::Null());
    j.Set("note", Json::String(i.note));
  }
  return j;
}

} // namespace

std::string RunText(const RunResult &run) {
  std::string out = "errlog-sim: " + run.file + "\n";
  const std::string indent(8, ' ');
  for (const StepResult &s : run.steps) {
    char head[32];
    std::snprintf(head, sizeof head, "%4zu  ", s.line);
    std::string line = head + s.command;
    const std::string outcome = Outcome(s);
    if (!outcome.empty()) {
      // The outcome in its own column; a long command pushes it to the next line.
      constexpr size_t kColumn = 50;
      if (line.size() + 2 > kColumn) {
        line += "\n";
        line += std::string(kColumn, ' ');
      } else {
        line.resize(kColumn, ' ');
      }
      line += outcome;
    }
    out += line + "\n";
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
    if (s.traced && (!s.services.empty() || !s.trace.empty())) {
      if (!s.services.empty()) {
        out += indent + "services:\n";
        for (const auto &c : s.services) {
          out += indent + "  " + ServiceText(c) + "\n";
        }
      }
      if (!s.trace.empty()) {
        out += indent + "accesses: " + std::to_string(s.trace.size() + s.traceOmitted) + "\n";
        for (size_t k = 0; k < s.trace.size(); k++) {
          if (k == s.traceOmittedAt && s.traceOmitted > 0) {
            out += indent + "  ... " + std::to_string(s.traceOmitted) +
                   " accesses left out (trace limit) ...\n";
          }
          out += indent + "  " + AccessText(s.trace[k]) + "\n";
        }
      }
    }
    for (const auto &a : s.faults) {
      out += indent + "refused by the hardware: " + AccessText(a) + ": " + a.fault + "\n";
    }
  }
  if (run.error) {
    out +=
        "stopped at line " + std::to_string(run.error->Line()) + ": " + run.error->Message() + "\n";
  }
  out += "interrupts taken by the OS: " + Plural(run.scis, "SCI", "SCIs") + ", " +
         Plural(run.nmis, "NMI", "NMIs") + "\n";
  const size_t expectations = run.expectationsPassed + run.expectationsFailed;
  if (expectations > 0) {
    out += "expectations: " + std::to_string(run.expectationsPassed) + " of " +
           std::to_string(expectations) + " met";
    out +=
        run.expectationsFailed ? ", " + std::to_string(run.expectationsFailed) + " FAILED\n" : "\n";
  }
  return out;
}

Json RunJson(const RunResult &run) {
  Json j = Json::Object();
  j.Set("scenario", Json::String(run.file));

  Json steps = Json::Array();
  for (const StepResult &s : run.steps) {
    Json step = Json::Object();
    step.Set("line", Json::Unsigned(s.line));
    step.Set("command", Json::String(s.command));
    if (s.status) {
      step.Set("status", Json::String(StatusName(*s.status)));
    }
    if (s.handled) {
      step.Set("handled", Json::Unsigned(*s.handled));
    }
    if (s.passed) {
      step.Set("passed", Json::Bool(*s.passed));
      step.Set("detail", Json::String(s.detail));
    }
    if (!s.interrupts.empty()) {
      Json kinds = Json::Array();
      for (size_t i : s.interrupts) {
        kinds.Push(Json::String(KindName(run.os[i].interrupt.kind)));
      }
      step.Set("interrupts", std::move(kinds));
    }
    if (s.dump) {
      const Json dump = DumpJson(*s.dump);
      for (size_t k = 0; k < dump.Size(); k++) {
        step.Set(dump.KeyAt(k), dump.At(k));
      }
    }
    if (s.traced) {
      Json trace = Json::Array();
      for (const auto &a : s.trace) {
        trace.Push(AccessJson(a));
      }
      Json services = Json::Array();
      for (const auto &c : s.services) {
        services.Push(ServiceJson(c));
      }
      step.Set("trace", std::move(trace));
      step.Set("services", std::move(services));
      if (s.traceOmitted > 0) {
        step.Set("trace_omitted", Json::Unsigned(s.traceOmitted));
        step.Set("trace_omitted_at", Json::Unsigned(s.traceOmittedAt));
      }
    }
    if (!s.faults.empty()) {
      Json faults = Json::Array();
      for (const auto &a : s.faults) {
        faults.Push(AccessJson(a));
      }
      step.Set("faults", std::move(faults));
    }
    steps.Push(std::move(step));
  }
  j.Set("steps", std::move(steps));

  Json registrations = Json::Array();
  for (const auto &g : run.registrations) {
    Json r = Json::Object();
    r.Set("type", Json::Unsigned(g.type));
    r.Set("flags", Json::Hex(g.flags));
    r.Set("enabled", Json::Bool(g.enabled != 0));
    r.Set("records", Json::Unsigned(g.records));
    r.Set("sections", Json::Unsigned(g.sections));
    r.Set("descriptor", Json::Bytes(g.descriptor.data(), g.descriptor.size()));
    r.Set("status", Json::String(StatusName(g.status)));
    registrations.Push(std::move(r));
  }
  j.Set("registrations", std::move(registrations));

  Json handlers = Json::Array();
  for (uint64_t v : run.swsmiHandlers) {
    handlers.Push(Json::Hex(v));
  }
  j.Set("swsmi_handlers", std::move(handlers));
  j.Set("protocol_installed", Json::Bool(run.protocolInstalled));

  Json sources = Json::Object();
  sources.Set("corrected", SourceJson(run.corrected));
  sources.Set("uncorrected", SourceJson(run.uncorrected));
  j.Set("sources", std::move(sources));

  Json blocks = Json::Object();
  blocks.Set("corrected", BytesOrNull(run.correctedBlock));
  blocks.Set("uncorrected", BytesOrNull(run.uncorrectedBlock));
  j.Set("blocks", std::move(blocks));

  Json interrupts = Json::Object();
  interrupts.Set("sci", Json::Unsigned(run.scis));
  interrupts.Set("nmi", Json::Unsigned(run.nmis));
  j.Set("interrupts", std::move(interrupts));

  Json os = Json::Array();
  for (const OsEvent &e : run.os) {
    os.Push(InterruptJson(e));
  }
  j.Set("os", std::move(os));

  Json expectations = Json::Object();
  expectations.Set("passed", Json::Unsigned(run.expectationsPassed));
  expectations.Set("failed", Json::Unsigned(run.expectationsFailed));
  j.Set("expectations", std::move(expectations));

  if (run.error) {
    Json error = Json::Object();
    error.Set("file", Json::String(run.error->File()));
    error.Set("line", Json::Unsigned(run.error->Line()));
    error.Set("message", Json::String(run.error->Message()));
    j.Set("error", std::move(error));
  } else {
    j.Set("error", Json::Null());
  }
  j.Set("exit_status", Json::Unsigned(unsigned(run.ExitCode())));
  return j;
}

std::string DecodeText(const std::string &file, const std::vector<uint8_t> &bytes) {
  const os::DecodedBlock block = os::DecodeStatusBlock(bytes.data(), bytes.size());
  std::string out = file + ": " + Plural(bytes.size(), "byte", "bytes") + "\n";
  out += os::FormatBlockText(block, "  ");
  out += block.Acceptable() ? "an OS would accept this block\n"
                            : "an OS would reject this block: " +
                                  Plural(block.problems.size(), "problem", "problems") + "\n";
  return out;
}

Json DecodeJson(const std::string &file, const std::vector<uint8_t> &bytes) {
  const os::DecodedBlock block = os::DecodeStatusBlock(bytes.data(), bytes.size());
  Json j = Json::Object();
  j.Set("file", Json::String(file));
  j.Set("length", Json::Unsigned(bytes.size()));
  j.Set("bytes", Json::Bytes(bytes.data(), bytes.size()));
  j.Set("acceptable", Json::Bool(block.Acceptable()));
  j.Set("decoded", os::BlockToJson(block));
  return j;
}

} // namespace errlog::cli
