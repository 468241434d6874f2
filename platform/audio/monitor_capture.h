// Hearing what an output plays: one record stream on a sink's monitor source, 32-bit float stereo
// at 48 kHz, as the audio effects need it.
//
// The stream follows a named sink, or the server's default sink when the name is empty or names
// no sink; while it follows the default, a new default sink moves the stream to that sink's
// monitor. Fragments of `fragment` length are asked for, so the reader wakes about once a
// fragment. The samples handed to `onSamples` are interleaved left, right; they are never kept
// here beyond the call.
//
// Back end: libpulse (pipewire-pulse serves it too), with a connection and a threaded main loop of
// the capture's own, never autospawning a server. Open fails (within the time-out) without a
// server or without the sink to follow; the stream ends when the capture is destroyed, and no
// record stream outlives it. A server that goes away (it ends or restarts) leaves the capture
// Lost: it hears nothing more, and its owner opens a new one once the server is back.
//
// Threads: `onSamples` runs on the capture's own thread and must return quickly; Follow may be
// called from any thread; the destructor waits for a call of `onSamples` under way and must not
// be called from inside one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "lib/base/error.h"

namespace platform::audio {

inline constexpr int kCaptureRate = 48000;
inline constexpr int kCaptureChannels = 2;

struct CaptureOptions {
  std::string server;  // empty: PULSE_SERVER, else the user's default server
  std::string sink;    // empty: the default sink
  std::chrono::milliseconds fragment{100};
  std::chrono::milliseconds timeout{2000};
};

using SamplesFn = std::function<void(std::span<const float> interleaved)>;

class MonitorCapture {
 public:
  virtual ~MonitorCapture() = default;
  // Follows `sink` from now on (empty: the default sink); a name that is no sink follows the
  // default. Moves the stream when its monitor changes.
  virtual void Follow(const std::string& sink) = 0;
  // The sink whose monitor the stream records now; empty before the server has placed it.
  virtual std::string Sink() const = 0;
  // Whether the connection to the server is gone (from any thread).
  virtual bool Lost() const = 0;
};

base::Result<std::unique_ptr<MonitorCapture>> OpenMonitorCapture(CaptureOptions options, SamplesFn onSamples);

}  // namespace platform::audio
