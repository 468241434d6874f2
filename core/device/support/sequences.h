// Timed sequences: frames the device library's sequencer plays into a template command on its
// own schedule. The forms declare templates, rewrite instructions and sequences in a device
// body; the operations start, stop and resume them when settings name them.
//
// Each bound handle gets a sequence of its own: the first handle's under `SequenceName`, every
// further handle's under `SequenceName` + "_" + the handle in hexadecimal, so that starting the
// sequence on one handle does not replace it on another (the sequencer replaces by name).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/support/declaration.h"
#include "lib/base/error.h"
#include "parenth/data.h"

namespace core::device::support {

inline constexpr std::string_view kSequenceTag = "Sequence";

struct Sequence {
  std::uint32_t Id = 0;  // the first handle's sequence id, 0 until started
  std::uint32_t Protocol = 0;
  std::string TemplateName;
  std::string SequenceName;
  std::string ApiName;
  std::vector<std::uint8_t> TemplateBytes;
  std::vector<std::uint16_t> Instructions;
  std::vector<std::string> RewriteApis;
  std::uint32_t StepMs = 0;
  parenth::DataPtr Startup;
  parenth::DataPtr Shutdown;

  base::Status RunStartup(parenth::SymbolTableFrame* env) const;
  base::Status RunShutdown(parenth::SymbolTableFrame* env) const;

  // The sequencer's ids of the running sequences by handle.
  std::map<std::uint32_t, std::uint32_t> IdsByHandle() const;
  void SetIdsByHandle(std::map<std::uint32_t, std::uint32_t> ids);
  // The sequencer's name for the sequence on `handle`, given its position among the handles.
  std::string NameForHandle(std::size_t position, std::uint32_t handle) const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::uint32_t> ids_;  // guarded by mu_
};

// The process-wide sequencer of raw.h (null until set: sequences then do not reach a device).
void SetSequencer(std::shared_ptr<driver::SequencerI> sequencer);
std::shared_ptr<driver::SequencerI> Sequencer();

// template, rewrite-instructions, rewrite-instructions-range, sequence, force-rewrite-apis,
// sequence-step-length-ms.
void InitSequencerBuiltins();

base::Result<std::vector<std::uint8_t>> ExtractSequenceDataFrom(parenth::Data* value);
std::uint32_t ExtractRepeatingFrom(parenth::Data* value);

// A settings pair whose key ends in "_sequence": starts the sequence on every handle with the
// value's frames, or stops it when there are none (or the firmware is not supported). A full
// sequencer is reported as an error; the handles it could serve still run.
base::Status WriteSequence(DeviceDeclaration& decl, const std::string& key, parenth::Data* value);
base::Status StopSequence(std::uint32_t id, const std::string& templateName);
// Deploys only the timed sequences of a settings document (the rest of it lives in an onboard
// profile): every changed "_sequence" pair is written, then every changed pair is cached. An id
// without a declaration is an error.
base::Status DeploySequencesOnly(std::uint32_t id, std::string_view settingsJson);
base::Status ResumeSequence(std::uint32_t id, const std::string& templateName);

}  // namespace core::device::support
