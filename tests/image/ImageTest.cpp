// The firmware image ErrorLogSmm.efi as an SMM core receives it: a PE32+
// x86-64 boot-service-driver image that imports nothing, keeps its base
// relocations, has no section both writable and executable, carries nothing of
// a C or C++ runtime, and fits its SMRAM budget. The image's own headers are
// read; then each rule is shown to catch a damaged copy of the image.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "image/ImageChecks.h"
#include "sim/PeImage.h"

using errlog::sim::PeFile;
using errlog::sim::PeFormatError;
using errlog::sim::PeSection;
using errlog::test::CheckFirmwareImage;
using errlog::test::kImageBudget;

namespace {

std::string Joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &line : lines) {
    all += "  " + line + "\n";
  }
  return all;
}

bool AnyStartsWith(const std::vector<std::string> &findings, const std::string &rule) {
  for (const std::string &f : findings) {
    if (f.compare(0, rule.size(), rule) == 0) {
      return true;
    }
  }
  return false;
}

// Header fields of an image copy, located the way a loader finds them.
class ImageEdit {
public:
  explicit ImageEdit(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    coff_ = Get32(0x3C) + 4;
    opt_ = coff_ + 20;
    sections_ = opt_ + Get16(coff_ + 16);
  }
  std::vector<uint8_t> &Bytes() { return bytes_; }

  uint32_t Get32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, At(at, 4), 4);
    return v;
  }
  uint16_t Get16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, At(at, 2), 2);
    return v;
  }
  void Put16(size_t at, uint16_t v) { std::memcpy(At(at, 2), &v, 2); }
  void Put32(size_t at, uint32_t v) { std::memcpy(At(at, 4), &v, 4); }

  void Machine(uint16_t v) { Put16(coff_ + 0, v); }
  void FileCharacteristics(uint16_t v) { Put16(coff_ + 18, v); }
  uint16_t FileCharacteristics() const { return Get16(coff_ + 18); }
  void Magic(uint16_t v) { Put16(opt_ + 0, v); }
  void EntryPoint(uint32_t v) { Put32(opt_ + 16, v); }
  void Subsystem(uint16_t v) { Put16(opt_ + 68, v); }
  void Directory(size_t index, uint32_t rva, uint32_t size) {
    Put32(opt_ + 112 + 8 * index, rva);
    Put32(opt_ + 112 + 8 * index + 4, size);
  }
  // Fields of the section header at an index of the section table.
  void SectionName(size_t index, const char *name) {
    // A section name is eight bytes, zero-padded, with no terminator when full.
    char field[8] = {};
    std::memcpy(field, name, std::min(std::strlen(name), sizeof field));
    std::memcpy(&bytes_.at(sections_ + 40 * index), field, 8);
  }
  void SectionCharacteristics(size_t index, uint32_t v) { Put32(sections_ + 40 * index + 36, v); }

private:
  uint8_t *At(size_t at, size_t length) {
    if (at > bytes_.size() || length > bytes_.size() - at) {
      throw std::out_of_range("header field outside the image");
    }
    return bytes_.data() + at;
  }
  const uint8_t *At(size_t at, size_t length) const {
    return const_cast<ImageEdit *>(this)->At(at, length);
  }

  std::vector<uint8_t> bytes_;
  size_t coff_ = 0, opt_ = 0, sections_ = 0;
};

class FirmwareImage : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string path = ERRORLOG_IMAGE_PATH;
    if (path.empty()) {
      GTEST_SKIP() << errlog::test::kImageNotBuilt;
    }
    image_ = std::make_unique<PeFile>(PeFile::Read(path));
  }

  size_t SectionIndex(const std::string &name) const {
    const auto &sections = image_->Sections();
    for (size_t i = 0; i < sections.size(); i++) {
      if (sections[i].name == name) {
        return i;
      }
    }
    ADD_FAILURE() << "the image has no section " << name;
    return 0;
  }
  const PeSection &Section(const std::string &name) const {
    return image_->Sections().at(SectionIndex(name));
  }

  std::unique_ptr<PeFile> image_;
};

TEST_F(FirmwareImage, MeetsEveryRuleForAnSmmDriver) {
  const auto findings = CheckFirmwareImage(*image_);
  EXPECT_TRUE(findings.empty()) << "ErrorLogSmm.efi breaks these rules:\n" << Joined(findings);

  // What the image costs, shown with the test results.
  RecordProperty("FileBytes", std::to_string(image_->FileSize()));
  RecordProperty("SmramBytes", std::to_string(image_->sizeOfImage));
  std::printf(
      "ErrorLogSmm.efi: %zu bytes of flash (budget %llu), %u bytes of SMRAM (budget %llu)\n",
      image_->FileSize(), static_cast<unsigned long long>(kImageBudget.fileBytes),
      image_->sizeOfImage, static_cast<unsigned long long>(kImageBudget.memoryBytes));
}

TEST_F(FirmwareImage, CodeIsReadOnlyAndDataIsNotExecutable) {
  // The rule above forbids writable code; this pins the layout the linker is
  // expected to produce, so that a change of section layout is seen. Constant
  // tables share the code section (each section costs whole pages of SMRAM),
  // so there is no .rdata; the base relocations keep a section of their own.
  std::vector<std::string> names;
  for (const PeSection &s : image_->Sections()) {
    names.push_back(s.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".data", ".reloc"}));

  const PeSection &text = Section(".text");
  EXPECT_TRUE(text.Code() && text.Executable());
  EXPECT_FALSE(text.Writable());
  const PeSection &data = Section(".data");
  EXPECT_TRUE(data.Writable());
  EXPECT_FALSE(data.Executable());
  const PeSection &reloc = Section(".reloc");
  EXPECT_FALSE(reloc.Writable() || reloc.Executable());
  EXPECT_EQ(image_->Directory(errlog::sim::kPeDirBaseReloc).rva, reloc.virtualAddress);
  const PeSection *entry = image_->SectionAt(image_->entryPoint);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, ".text");
}

TEST_F(FirmwareImage, EveryFixupIsA64BitAddressInsideASection) {
  // The protocol instance holds the addresses of its seven members, so the
  // image cannot be without 64-bit fixups in its writable data.
  size_t inData = 0;
  for (const auto &fixup : image_->BaseRelocations()) {
    if (fixup.type == errlog::sim::kPeRelAbsolute) {
      continue;
    }
    ASSERT_EQ(fixup.type, errlog::sim::kPeRelDir64) << "fixup at " << fixup.rva;
    const PeSection *s = image_->SectionAt(fixup.rva);
    ASSERT_NE(s, nullptr);
    inData += s->name == ".data" ? 1 : 0;
  }
  EXPECT_GE(inData, 7u);
}

// Each row damages one thing in a copy of the image; the checks must name it.
struct Damage {
  const char *name;
  std::function<void(ImageEdit &)> apply;
  const char *rule;
};

class FirmwareImageDamage : public FirmwareImage {};

TEST_F(FirmwareImageDamage, EachBrokenRuleIsFound) {
  const std::vector<Damage> rows = {
      {"32-bit machine", [](ImageEdit &e) { e.Machine(0x014C); }, "machine"},
      {"EFI application", [](ImageEdit &e) { e.Subsystem(10); }, "subsystem"},
      {"entry point in data",
       [this](ImageEdit &e) { e.EntryPoint(Section(".data").virtualAddress); }, "entry point"},
      {"entry point past the image",
       [this](ImageEdit &e) { e.EntryPoint(image_->sizeOfImage + 16); }, "entry point"},
      {"import table",
       [this](ImageEdit &e) {
         e.Directory(errlog::sim::kPeDirImport, Section(".text").virtualAddress, 20);
       },
       "imports"},
      {"import address table",
       [this](ImageEdit &e) {
         e.Directory(errlog::sim::kPeDirIat, Section(".text").virtualAddress, 8);
       },
       "imports"},
      {"exception table",
       [this](ImageEdit &e) {
         e.Directory(errlog::sim::kPeDirException, Section(".text").virtualAddress, 12);
       },
       "runtime directory"},
      {"no base relocation table",
       [](ImageEdit &e) { e.Directory(errlog::sim::kPeDirBaseReloc, 0, 0); }, "base relocations"},
      {"relocations marked stripped",
       [](ImageEdit &e) {
         e.FileCharacteristics(e.FileCharacteristics() | errlog::sim::kPeFileRelocsStripped);
       },
       "base relocations"},
      {"writable code",
       [this](ImageEdit &e) {
         e.SectionCharacteristics(SectionIndex(".text"),
                                  Section(".text").characteristics | errlog::sim::kPeScnWrite);
       },
       "writable and executable"},
      {"executable data",
       [this](ImageEdit &e) {
         e.SectionCharacteristics(SectionIndex(".data"),
                                  Section(".data").characteristics | errlog::sim::kPeScnExecute);
       },
       "writable and executable"},
      {"constructor table", [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".CRT"); },
       "runtime section"},
      {"grouped constructor table",
       [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".CRT$XCU"); },
       "runtime section"},
      {"thread-local storage",
       [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".tls"); }, "runtime section"},
      {"unwind tables", [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".pdata"); },
       "runtime section"},
      {"ELF unwind tables",
       [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".eh_frame"); },
       "runtime section"},
      {"constructor array",
       [this](ImageEdit &e) { e.SectionName(SectionIndex(".data"), ".init_array"); },
       "runtime section"},
  };

  for (const Damage &row : rows) {
    SCOPED_TRACE(row.name);
    ImageEdit edit(image_->Bytes());
    row.apply(edit);
    const auto findings = CheckFirmwareImage(PeFile(edit.Bytes()));
    EXPECT_TRUE(AnyStartsWith(findings, row.rule))
        << "expected a finding '" << row.rule << "', got:\n"
        << Joined(findings);
  }
}

TEST_F(FirmwareImageDamage, AnImageOverBudgetIsFound) {
  const errlog::test::ImageBudget tight{image_->FileSize() - 1, image_->sizeOfImage - 1};
  const auto findings = CheckFirmwareImage(*image_, tight);
  EXPECT_TRUE(AnyStartsWith(findings, "file size")) << Joined(findings);
  EXPECT_TRUE(AnyStartsWith(findings, "image size")) << Joined(findings);
}

TEST_F(FirmwareImageDamage, AFileThatIsNotAPe32PlusImageIsRefused) {
  {
    SCOPED_TRACE("PE32 magic");
    ImageEdit edit(image_->Bytes());
    edit.Magic(0x10B);
    EXPECT_THROW(PeFile{edit.Bytes()}, PeFormatError);
  }
  {
    SCOPED_TRACE("truncated inside the sections");
    std::vector<uint8_t> bytes = image_->Bytes();
    bytes.resize(Section(".text").rawOffset + 16);
    EXPECT_THROW(PeFile{bytes}, PeFormatError);
  }
  {
    SCOPED_TRACE("no PE signature");
    ImageEdit edit(image_->Bytes());
    edit.Put32(edit.Get32(0x3C), 0);
    EXPECT_THROW(PeFile{edit.Bytes()}, PeFormatError);
  }
  {
    SCOPED_TRACE("base relocation block running past its table");
    ImageEdit edit(image_->Bytes());
    const PeSection &reloc = Section(".reloc");
    edit.Put32(reloc.rawOffset + 4, 0x10000);
    EXPECT_THROW(PeFile{edit.Bytes()}.BaseRelocations(), PeFormatError);
  }
}

} // namespace
