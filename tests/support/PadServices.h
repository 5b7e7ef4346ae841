// The driver's pad services and notification paths as functions of a loaded
// image, and helpers that read the access trace in the chipset's terms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/chipset/Gpio.h"
#include "driver/chipset/Sideband.h"
#include "driver/notify/Notify.h"
#include "sim/Platform.h"

namespace errlog::test {

struct PadServices {
  explicit PadServices(sim::Platform &p)
      : ReadConfig(p.Image().Function<decltype(&PadReadConfig)>("PadReadConfig")),
        WriteConfig(p.Image().Function<decltype(&PadWriteConfig)>("PadWriteConfig")),
        AccessRxInvert(p.Image().Function<decltype(&PadAccessRxInvert)>("PadAccessRxInvert")),
        SetRxInvert(p.Image().Function<decltype(&PadSetRxInvert)>("PadSetRxInvert")),
        ReadLockRegister(p.Image().Function<decltype(&PadReadLockRegister)>("PadReadLockRegister")),
        SetLock(p.Image().Function<decltype(&PadSetLock)>("PadSetLock")),
        Sideband(p.Image().Function<decltype(&SidebandMessage)>("SidebandMessage")),
        PmcBase(p.Image().Function<decltype(&GetPmcBase)>("GetPmcBase")),
        GpeNumber(p.Image().Function<decltype(&PadGetGpeNumber)>("PadGetGpeNumber")),
        GpeStatus(p.Image().Function<decltype(&PadGetGpeStatus)>("PadGetGpeStatus")),
        Nmi(p.Image().Function<decltype(&NotifyNmi)>("NotifyNmi")),
        Sci(p.Image().Function<decltype(&NotifySci)>("NotifySci")) {}

  decltype(&PadReadConfig) ReadConfig;
  decltype(&PadWriteConfig) WriteConfig;
  decltype(&PadAccessRxInvert) AccessRxInvert;
  decltype(&PadSetRxInvert) SetRxInvert;
  decltype(&PadReadLockRegister) ReadLockRegister;
  decltype(&PadSetLock) SetLock;
  decltype(&SidebandMessage) Sideband;
  decltype(&GetPmcBase) PmcBase;
  decltype(&PadGetGpeNumber) GpeNumber;
  decltype(&PadGetGpeStatus) GpeStatus;
  decltype(&NotifyNmi) Nmi;
  decltype(&NotifySci) Sci;
};

// A platform on the chipset with this LPC device id, the driver loaded and,
// unless asked otherwise, every access from here on traced.
inline std::unique_ptr<sim::Platform> Loaded(uint16_t lpcId, bool tracing = true) {
  sim::PlatformConfig config;
  config.lpcDeviceId = lpcId;
  auto p = std::make_unique<sim::Platform>(config);
  EXPECT_EQ(p->Load(), EFI_SUCCESS);
  p->Bus().SetTracing(tracing);
  return p;
}

constexpr uint64_t kPrivate = PRIVATE_CONFIG_BASE;
constexpr uint64_t kSidebandBridge = (PCIE_CONFIG_BASE + 0xF9000);
constexpr uint64_t kPmcConfig = (PCIE_CONFIG_BASE + 0xFA000);
constexpr uint64_t kLpcDeviceId = (PCIE_CONFIG_BASE + 0xF8002);

inline uint64_t PrivateAddress(uint8_t port, uint16_t offset) {
  return kPrivate | (uint64_t(port) << 16) | offset;
}

// The board's SCI pad (pad 12 of group 0 by default) in the group layout of a
// series, by default the pad's own: the address of one of its group's
// registers, of its DW0, and its bit in the one-bit-a-pad registers.
inline sim::GpioGroupLayout SciGroup(sim::ChipsetSeries series = sim::kSciPadSeries) {
  return sim::GpioLayout(series).at(sim::kSciPadGroup);
}
inline uint64_t SciRegister(uint16_t sim::GpioGroupLayout::*offset,
                            sim::ChipsetSeries series = sim::kSciPadSeries) {
  const sim::GpioGroupLayout group = SciGroup(series);
  return PrivateAddress(group.port, group.*offset);
}
inline uint64_t SciDw0(sim::ChipsetSeries series = sim::kSciPadSeries) {
  const sim::GpioGroupLayout group = SciGroup(series);
  return PrivateAddress(group.port, uint16_t(group.padConfig + 8 * sim::kSciPadNumber));
}
constexpr uint32_t kSciBit = 1u << sim::kSciPadNumber;

// Pad 12 of the wide series' group 0 (port 0xAF): the SCI pad of the default
// board, which the pad services' own tests take as one pad among others.
constexpr GPIO_PAD kGroup0Pad12 = 0x0100000C;

inline bool InPrivateSpace(const sim::Access &a) {
  return a.space == sim::Space::Mmio && a.address >= kPrivate && a.address < kPrivate + (16 << 20);
}

// A GPIO register: any 32-bit access to the GPIO ports 0xAC to 0xAF.
inline bool IsGpioAccess(const sim::Access &a) {
  if (!InPrivateSpace(a)) {
    return false;
  }
  const unsigned port = unsigned((a.address >> 16) & 0xFF);
  return port >= 0xAC && port <= 0xAF;
}

inline std::vector<sim::Access> Filter(const std::vector<sim::Access> &trace,
                                       bool (*keep)(const sim::Access &)) {
  std::vector<sim::Access> kept;
  for (const auto &a : trace) {
    if (keep(a)) {
      kept.push_back(a);
    }
  }
  return kept;
}

// Compact text of an access: "R32 FDAF0460=44080100" or "W8 io:70=0D".
inline std::string Text(const sim::Access &a) {
  char text[64];
  std::snprintf(text, sizeof text, "%c%u %s%llX=%llX", a.write ? 'W' : 'R', a.width,
                a.space == sim::Space::Io ? "io:" : "", static_cast<unsigned long long>(a.address),
                static_cast<unsigned long long>(a.value));
  return text;
}

// Text() of an access to register Reg of the sideband bridge (0:31.1), where
// the board's configuration window puts it (E00F90Rr on the default board).
inline std::string BridgeText(const char *access, uint16_t reg, uint64_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %llX=%llX", access,
                static_cast<unsigned long long>(kSidebandBridge + reg),
                static_cast<unsigned long long>(value));
  return text;
}

inline std::vector<std::string> Texts(const std::vector<sim::Access> &trace) {
  std::vector<std::string> texts;
  for (const auto &a : trace) {
    texts.push_back(Text(a));
  }
  return texts;
}

// Number of driver reads of one register.
inline size_t Reads(const std::vector<sim::Access> &trace, uint64_t address) {
  size_t n = 0;
  for (const auto &a : trace) {
    n += (!a.write && a.space == sim::Space::Mmio && a.address == address) ? 1 : 0;
  }
  return n;
}

} // namespace errlog::test
