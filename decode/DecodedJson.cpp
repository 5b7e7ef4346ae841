// The decoded status blocks and HEST as JSON values, for errlog-sim's --json
// output and the tests that read it.
#include "decode/DecodedJson.h"

#include "decode/DecoderSupport.h"

namespace errlog::os {

using namespace detail;

namespace {

const char *KindName(DecodedSection::Kind kind) {
  switch (kind) {
  case DecodedSection::Kind::Memory:
    return "memory";
  case DecodedSection::Kind::Pcie:
    return "pcie";
  case DecodedSection::Kind::PciDevice:
    return "pciDevice";
  case DecodedSection::Kind::Unknown:
    break;
  }
  return "unknown";
}

// An empty object with room for `members` members. The object type is a
// vector of (name, value) pairs whose names are const: when it grows it
// cannot move its members, it copies each of them, value and all.
Json ObjectWithRoom(size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t &>().reserve(members);
  return object;
}

Json ArrayWithRoom(size_t elements) {
  Json array = Json::array();
  array.get_ref<Json::array_t &>().reserve(elements);
  return array;
}

Json FieldsToJson(const std::vector<DecodedField> &fields) {
  Json object = ObjectWithRoom(fields.size());
  for (const DecodedField &field : fields) {
    object[field.name] = field.value;
  }
  return object;
}

// For each field that a validation bit names, whether the bit claims it; the
// fields themselves stay name and value.
Json ClaimsToJson(const std::vector<DecodedField> &fields) {
  Json object = ObjectWithRoom(fields.size());
  for (const DecodedField &field : fields) {
    if (field.valid.has_value()) {
      object[field.name] = *field.valid;
    }
  }
  return object;
}

// Bytes as a JSON string of one character a byte, U+0000 to U+00FF, so that
// a reader gets every byte back whatever it is: the writer escapes a
// backslash and a quote once and a control byte as JSON does.
std::string BytesAsCharacters(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

Json StringsToJson(const std::vector<std::string> &strings) {
  Json array = ArrayWithRoom(strings.size());
  for (const std::string &s : strings) {
    array.push_back(s);
  }
  return array;
}

} // namespace

Json BlockToJson(const DecodedBlock &block) {
  Json j = ObjectWithRoom(14);
  j["length"] = block.length;
  j["blockStatus"] = HexText(block.blockStatus);
  j["blockStatusText"] = BlockStatusText(block.blockStatus);
  j["entryCount"] = block.entryCount;
  j["rawDataOffset"] = block.rawDataOffset;
  j["rawDataLength"] = block.rawDataLength;
  j["dataLength"] = block.dataLength;
  j["errorSeverity"] = block.errorSeverity;
  j["errorSeverityName"] = SeverityName(block.errorSeverity);
  j["empty"] = block.Empty();
  j["acceptable"] = block.Acceptable();
  j["linuxRefuses"] = block.LinuxRefuses();
  Json entries = ArrayWithRoom(block.entries.size());
  for (const DecodedEntry &e : block.entries) {
    Json je = ObjectWithRoom(18);
    je["offset"] = e.offset;
    je["sectionType"] = e.sectionType;
    je["sectionName"] = e.sectionName;
    je["errorSeverity"] = e.errorSeverity;
    je["errorSeverityName"] = SeverityName(e.errorSeverity);
    je["revision"] = HexText(e.revision);
    je["validationBits"] = HexText(e.validationBits);
    je["flags"] = HexText(e.flags);
    je["primary"] = (e.flags & 1) != 0;
    je["errorDataLength"] = e.errorDataLength;
    je["fruId"] = e.fruId;
    je["fruIdValid"] = e.fruIdValid;
    je["fruText"] = BytesAsCharacters(e.fruTextBytes);
    je["fruTextValid"] = e.fruTextValid;
    if (e.hasTimestamp) {
      je["timestamp"] = HexText(e.timestamp);
      je["timestampText"] = e.timestampText;
      je["timestampValid"] = e.timestampValid;
    }
    Json js = ObjectWithRoom(8);
    js["kind"] = KindName(e.section.kind);
    js["name"] = e.section.name;
    js["offset"] = e.sectionOffset;
    js["length"] = e.section.raw.size();
    js["fields"] = FieldsToJson(e.section.fields);
    js["valid"] = ClaimsToJson(e.section.fields);
    js["notes"] = StringsToJson(e.section.notes);
    js["raw"] = BytesText(e.section.raw.data(), e.section.raw.size());
    je["section"] = std::move(js);
    entries.push_back(std::move(je));
  }
  j["entries"] = std::move(entries);
  if (!block.rawData.empty()) {
    j["rawData"] = BytesText(block.rawData.data(), block.rawData.size());
  }
  j["problems"] = StringsToJson(block.problems);
  Json findings = ArrayWithRoom(block.findings.size());
  for (const Finding &f : block.findings) {
    Json jf = ObjectWithRoom(4);
    jf["offset"] = f.offset;
    jf["concerns"] = ConcernName(f.concern);
    jf["problem"] = f.problem;
    jf["linux"] = f.reading;
    findings.push_back(std::move(jf));
  }
  j["findings"] = std::move(findings);
  return j;
}

Json HestToJson(const DecodedHest &hest) {
  Json j = ObjectWithRoom(15);
  j["length"] = hest.length;
  j["signature"] = hest.signature;
  j["tableLength"] = hest.tableLength;
  j["revision"] = hest.revision;
  j["checksum"] = HexText(hest.checksum);
  j["checksumValid"] = hest.checksumValid;
  j["oemId"] = hest.oemId;
  j["oemTableId"] = hest.oemTableId;
  j["oemRevision"] = HexText(hest.oemRevision);
  j["creatorId"] = hest.creatorId;
  j["creatorRevision"] = HexText(hest.creatorRevision);
  j["errorSourceCount"] = hest.errorSourceCount;
  j["acceptable"] = hest.Acceptable();
  Json sources = ArrayWithRoom(hest.sources.size());
  for (const DecodedHestSource &s : hest.sources) {
    Json js = ObjectWithRoom(5);
    js["offset"] = s.offset;
    js["type"] = s.type;
    js["typeName"] = s.typeName;
    js["length"] = s.length;
    js["fields"] = FieldsToJson(s.fields);
    sources.push_back(std::move(js));
  }
  j["sources"] = std::move(sources);
  j["problems"] = StringsToJson(hest.problems);
  return j;
}

} // namespace errlog::os
