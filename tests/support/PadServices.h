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

constexpr uint64_t kPrivate = 0xFD000000ULL;
constexpr uint64_t kSidebandBridge = 0xE00F9000ULL;
constexpr uint64_t kPmcConfig = 0xE00FA000ULL;
constexpr uint64_t kLpcDeviceId = 0xE00F8002ULL;

inline uint64_t PrivateAddress(uint8_t port, uint16_t offset) {
  return kPrivate | (uint64_t(port) << 16) | offset;
}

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
