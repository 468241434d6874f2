// RandR monitors and XRender grabs over xcb.
#include "platform/screen/x11_screen.h"

#include "platform/screen/screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::screen {

namespace {

// Frees xcb's malloc'ed replies and errors.
template <class T>
struct Freed {
  T* p = nullptr;
  explicit Freed(T* v = nullptr) : p(v) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Owns one xcb connection. `screen` points into the setup data of `c`, so it is only good while
// the connection lives.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

// Fills `out` in place: when a later step fails, the half-open connection stays with the caller's
// object, whose destructor closes it.
base::Status Open(const std::string& display, Connection& out) {
  const char* name = display.empty() ? nullptr : display.c_str();
  if (!name && !std::getenv("DISPLAY")) return base::Fail("no X display ($DISPLAY is not set)");
  int number = 0;
  out.c = xcb_connect(name, &number);
  // xcb_connect never returns null; a failed connection comes back as an object in an error state,
  // which still has to be disconnected.
  if (xcb_connection_has_error(out.c)) {
    return base::Fail("cannot open X display " + (name ? display : std::string(std::getenv("DISPLAY"))));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(out.c));
  // `number` is the screen part of the display name: ":0.1" gives 1, so the iterator steps once.
  // Running out of screens leaves rem at 0.
  for (int i = 0; i < number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return base::Fail("the X display has no screen " + std::to_string(number));
  out.screen = it.data;
  return {};
}

// Costs one round trip per atom. The name in the reply has no terminating NUL, so its length has
// to be passed along; a failed reply gives an empty name.
std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
  Freed<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.p), size_t(xcb_get_atom_name_name_length(r.p)));
}

std::vector<Monitor> Monitors(xcb_connection_t* c, const xcb_screen_t* screen) {
  std::vector<Monitor> out;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext && ext->present) {
    Freed<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // GetMonitors exists from 1.5 on: 1.5 and 2.0 pass here, 1.4 goes to the fallback below.
    if (v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5))) {
      Freed<xcb_randr_get_monitors_reply_t> m(
          xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
      if (m) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(m.p); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* info = it.data;
          out.push_back({AtomName(c, info->name), info->x, info->y, info->width, info->height, info->primary != 0});
        }
      }
    }
  }
  // A missing extension, an older version, a failed reply and an empty list all end here, so the
  // result has at least one entry; Start dereferences PrimaryOf's answer on the strength of that.
  if (out.empty()) out.push_back({"default", 0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
  return out;
}

// The root visual, when it is TrueColor with 8-bit red, green and blue in the 32-bit pixel's low
// three bytes; null otherwise.
const xcb_visualtype_t* GrabbableVisual(xcb_connection_t* c, const xcb_screen_t* screen) {
  // The pointer returned belongs to the connection's setup data and must not outlive it; both
  // callers only test it for null.
  if (screen->root_depth != 24 && screen->root_depth != 32) return nullptr;
  bool fourBytes = false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  // A server may pack depth 24 into 3 bytes a pixel. Grab's stride of width * 4 and Opaque's step
  // of 4 need 32 bits, so such a format is turned down, as is a depth with no format listed.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
    if (f.data->depth == screen->root_depth) fourBytes = f.data->bits_per_pixel == 32;
  if (!fourBytes) return nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      const xcb_visualtype_t* t = v.data;
      if (t->_class == XCB_VISUAL_CLASS_TRUE_COLOR && t->red_mask == 0xff0000 && t->green_mask == 0xff00 &&
          t->blue_mask == 0xff)
        return t;
      return nullptr;
    }
  }
  return nullptr;
}

// `e` is null when a reply is missing without an X error; the text then shows code 0.
std::string ErrorText(const char* what, const xcb_generic_error_t* e) {
  return std::string(what) + " failed (X error " + std::to_string(e ? e->error_code : 0) + ")";
}

// Only narrows: `v` is already in 16.16 fixed point, so 1 << 16 stands for 1.0.
xcb_render_fixed_t Fixed(int64_t v) { return static_cast<xcb_render_fixed_t>(v); }

// The server's B, G, R, X pixels as B, G, R, 255.
void Opaque(const uint8_t* from, size_t bytes, std::vector<uint8_t>& to) {
  // The fourth byte of a depth-24 pixel is padding with no defined value, so bytes 3, 7, 11 and so
  // on are overwritten instead of being taken as alpha.
  to.assign(from, from + bytes);
  for (size_t i = 3; i < bytes; i += 4) to[i] = 255;
}

// `conn_` being set is what "started" means; the X ids below only have a meaning on that
// connection. `damage_` and `shmAddr_` stay zero when the server lacks the optional extension, and
// Grab chooses its path by them.
class X11Grabber final : public Grabber {
 public:
  X11Grabber(std::string display, int targetHeight) : display_(std::move(display)), targetHeight_(targetHeight) {}
  ~X11Grabber() override { Stop(); }

  // Uses a connection of its own that closes on return, so a running grab is not disturbed.
  // XRender is not looked at here: Start can still fail after a true answer.
  bool Possible() const override {
    Connection conn;
    if (!Open(display_, conn)) return false;
    return GrabbableVisual(conn.c, conn.screen) != nullptr;
  }

  // Works on a local connection and moves it to `conn_` only once the pictures are known to exist.
  // On an earlier return the local one disconnects, and the server frees the pixmap and pictures
  // along with the client.
  base::Status Start() override {
    Stop();
    auto conn = std::make_unique<Connection>();
    if (auto st = Open(display_, *conn); !st) return st;
    xcb_connection_t* c = conn->c;
    const xcb_screen_t* screen = conn->screen;
    if (!GrabbableVisual(c, screen)) return base::Fail("the X display's root visual is not 24- or 32-bit TrueColor");
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present) return base::Fail("the X display has no XRender");
    Freed<xcb_render_query_version_reply_t> rv(
        xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
    // Transforms and filters came with XRender 0.6.
    if (!rv || (rv->major_version == 0 && rv->minor_version < 6)) return base::Fail("the X display's XRender is too old");
    // The root's format also serves the destination picture, because the pixmap is created with
    // the root's depth.
    const xcb_render_pictformat_t format = PictFormatOf(c, screen->root_visual);
    if (format == 0) return base::Fail("XRender has no picture format for the root visual");

    const std::vector<Monitor> monitors = Monitors(c, screen);
    const Monitor& m = *PrimaryOf(monitors);
    // For 1920x1080 and a targetHeight of 180 this is 320x180, scaled.
    target_ = TargetFor(m.width, m.height, targetHeight_);
    // Besides an empty monitor this catches a very narrow one: 5x1080 at 180 rows gives int(0.83)
    // = 0 columns.
    if (target_.width <= 0 || target_.height <= 0) return base::Fail("the monitor " + m.name + " has no pixels");
    monitor_ = m;

    pixmap_ = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap_, screen->root, uint16_t(target_.width), uint16_t(target_.height));
    source_ = xcb_generate_id(c);
    // The default mode clips the source by its children, which would leave the windows' contents
    // out of the picture.
    const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    // The two checked requests are only queued here; their cookies are looked at together further
    // down, after the transform has been queued as well.
    const xcb_void_cookie_t sourceMade = xcb_render_create_picture_checked(
        c, source_, screen->root, format, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    destination_ = xcb_generate_id(c);
    const xcb_void_cookie_t destinationMade =
        xcb_render_create_picture_checked(c, destination_, pixmap_, format, 0, nullptr);
    // Without scaling the source picture keeps its identity transform, and Grab passes the
    // monitor's origin to the composite instead.
    if (target_.scaled) {
      // Render maps a target pixel's centre (j + 0.5) through the matrix and the nearest filter
      // takes floor(point - 1/65536); the offset makes that x0 + floor(sx * j) (rows alike).
      const int64_t sx = (int64_t(m.width) << 16) / target_.width;
      const int64_t sy = (int64_t(m.height) << 16) / target_.height;
      // For 1920 columns at x = 0 shown in 320, sx is 6.0 (393216) and ox is -196607. Column 0's
      // centre maps to 196608 - 196607 = 1, less the filter's 1 gives 0; column 1's gives 393216,
      // source column 6.
      const int64_t ox = (int64_t(m.x) << 16) - (sx + 1) / 2 + 1;
      const int64_t oy = (int64_t(m.y) << 16) - (sy + 1) / 2 + 1;
      // Row by row: scale and offset for x, the same for y, then 0, 0, 1.0 so that the mapping
      // stays affine. The offsets already contain the monitor's origin.
      const xcb_render_transform_t t{Fixed(sx), 0, Fixed(ox), 0, Fixed(sy), Fixed(oy), 0, 0, Fixed(1 << 16)};
      xcb_render_set_picture_transform(c, source_, t);
      static constexpr char kNearest[] = "nearest";
      // The filter name goes out with its length, 7 here, without the terminating NUL.
      xcb_render_set_picture_filter(c, source_, uint16_t(sizeof kNearest - 1), kNearest, 0, nullptr);
    }
    for (const xcb_void_cookie_t made : {sourceMade, destinationMade}) {
      if (Freed<xcb_generic_error_t> e(xcb_request_check(c, made)); e) return base::Fail(ErrorText("XRender picture", e.p));
    }
    // The two calls below read `conn_` and `target_`, so both must be set first. They report no
    // failure: without shared memory or damage the grabber still works, only with more copying.
    conn_ = std::move(conn);
    AttachSharedMemory();
    WatchDamage();
    return {};
  }

  // Starts again after a lost server, leaves early when nothing was drawn, then has the server
  // composite into the pixmap and reads that back.
  base::Result<Image> Grab() override {
    if (!conn_) {
      if (!lost_) return base::Fail("screen grab not started");
      // The server went away: a new one on the display is used as soon as it answers.
      if (auto st = Start(); !st) {
        // Start begins with Stop, which clears `lost_`. Without setting it again the next Grab
        // would answer "not started" and stop trying.
        lost_ = true;
        return base::Fail(kNoDisplay);
      }
    }
    xcb_connection_t* c = conn_->c;
    // An xcb connection in error never recovers, so a new one is needed; the test itself sends
    // nothing to the server.
    if (xcb_connection_has_error(c)) return Lose();
    if (damage_ != 0) {
      // Nothing drawn on the screen since the last picture: that picture still stands.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client, so it is masked off. Other events
        // are drained and freed too, or they would pile up in xcb's queue.
        if ((ev->response_type & 0x7f) == damageNotify_) damaged_ = true;
        std::free(ev);
      }
      // The poll returns null for an empty queue and for a broken connection alike; this tells
      // them apart.
      if (xcb_connection_has_error(c)) return Lose();
      if (!damaged_) {
        Image same;
        same.width = target_.width;
        same.height = target_.height;
        same.stride = target_.width * 4;
        same.unchanged = true;
        return same;
      }
      // What is drawn from here on, also while this picture is taken, makes the next one.
      damaged_ = false;
      // At the NON_EMPTY level the server reports only the change from no damage to some. Emptying
      // the region re-arms the report, and doing it before the composite lets drawing in between
      // raise a new one.
      xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    }
    // A transform is applied to the source coordinates as well, so the origin it already holds
    // must not be added a second time.
    const int16_t srcX = target_.scaled ? 0 : int16_t(monitor_.x), srcY = target_.scaled ? 0 : int16_t(monitor_.y);
    // The server handles one client's requests in order, so the image request below sees the
    // finished composite without a wait here.
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source_, XCB_NONE, destination_, srcX, srcY, 0, 0, 0, 0,
                         uint16_t(target_.width), uint16_t(target_.height));
    Image img;
    img.width = target_.width;
    img.height = target_.height;
    img.stride = target_.width * 4;
    const size_t bytes = size_t(img.stride) * size_t(img.height);
    // The server fills the segment before it replies, so the memory may be read only once the
    // reply is in. The pixels are copied out, as the next Grab overwrites the segment.
    if (shmAddr_) {
      xcb_generic_error_t* raw = nullptr;
      Freed<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, pixmap_, 0, 0, uint16_t(img.width), uint16_t(img.height), ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          &raw));
      Freed<xcb_generic_error_t> e(raw);
      if (!r) return Failed(e.p, "MIT-SHM GetImage");
      Opaque(static_cast<const uint8_t*>(shmAddr_), bytes, img.pix);
    } else {
      xcb_generic_error_t* raw = nullptr;
      Freed<xcb_get_image_reply_t> r(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, 0, 0, uint16_t(img.width), uint16_t(img.height), ~0u),
          &raw));
      Freed<xcb_generic_error_t> e(raw);
      if (!r) return Failed(e.p, "GetImage");
      if (size_t(xcb_get_image_data_length(r.p)) < bytes) return base::Fail("GetImage answered a short image");
      Opaque(xcb_get_image_data(r.p), bytes, img.pix);
    }
    return img;
  }

  // Also ends the retries after a lost server, by clearing `lost_`. The pixmap and picture ids are
  // left as they are, since they are used only while `conn_` is set.
  void Stop() override {
    lost_ = false;
    if (conn_) {
      xcb_connection_t* c = conn_->c;
      // On a broken connection the requests could not arrive; only the local side is then
      // released.
      if (!xcb_connection_has_error(c)) {
        if (damage_) xcb_damage_destroy(c, damage_);
        if (segment_) xcb_shm_detach(c, segment_);
        xcb_render_free_picture(c, source_);
        xcb_render_free_picture(c, destination_);
        xcb_free_pixmap(c, pixmap_);
        xcb_flush(c);
      }
      conn_.reset();
    }
    // Outside the block above because the mapping is this process's own and has to go whatever
    // state the server is in. The segment was already marked for removal, so the last detach frees
    // it.
    if (shmAddr_) shmdt(shmAddr_);
    shmAddr_ = nullptr;
    segment_ = 0;
    damage_ = 0;
  }

 private:
  // Walks screens, depths and visuals of the reply. The id is returned by value since the reply is
  // freed on return; 0 is never a valid X id and so means none.
  static xcb_render_pictformat_t PictFormatOf(xcb_connection_t* c, xcb_visualid_t visual) {
    Freed<xcb_render_query_pict_formats_reply_t> r(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!r) return 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(r.p); s.rem > 0; xcb_render_pictscreen_next(&s))
      for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem > 0; xcb_render_pictdepth_next(&d))
        for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem > 0; xcb_render_pictvisual_next(&v))
          if (v.data->visual == visual) return v.data->format;
    return 0;
  }

  // A missing reply means either an X error or a dead connection. Only the second tears the
  // grabber down; after an X error it stays started.
  base::Result<Image> Failed(const xcb_generic_error_t* e, const char* what) {
    if (xcb_connection_has_error(conn_->c)) return Lose();
    return base::Fail(ErrorText(what, e));
  }

  // Everything the connection held goes with it; the next Grab opens a new one.
  base::Result<Image> Lose() {
    // Stop clears `lost_`, so the flag has to be set after it.
    Stop();
    lost_ = true;
    return base::Fail(kNoDisplay);
  }

  static constexpr const char* kNoDisplay = "no X display (the X server connection is lost)";

  // Damage on the root window (its inferiors' drawing included), where the server has the
  // extension: a Grab with nothing drawn since the last one takes no picture. Without it every
  // Grab takes one.
  void WatchDamage() {
    xcb_connection_t* c = conn_->c;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) return;
    Freed<xcb_damage_query_version_reply_t> v(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!v) return;
    // The id stays local until the server has accepted the damage object, since a nonzero
    // `damage_` tells Grab to trust the events and Stop to destroy it.
    const xcb_damage_damage_t d = xcb_generate_id(c);
    Freed<xcb_generic_error_t> e(xcb_request_check(
        c, xcb_damage_create_checked(c, d, conn_->screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (e) return;
    damage_ = d;
    // Extension event codes are handed out by the server at run time, so the number is its base
    // plus the offset of the notify event.
    damageNotify_ = uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY);
    damaged_ = true;  // the first Grab takes its picture
  }

  // Shared memory where the server takes it; reads fall back to GetImage otherwise.
  void AttachSharedMemory() {
    xcb_connection_t* c = conn_->c;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) return;
    // The same size Grab computes from `target_`: 320x180 needs 230400 bytes.
    const size_t bytes = size_t(target_.width) * 4 * size_t(target_.height);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. Nothing is attached then, so the id has to be removed
    // by hand.
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // Checked, so that this waits for the server's answer: it must have attached before the id is
    // marked for removal below. A server on another host cannot reach the segment and answers with
    // an error.
    Freed<xcb_generic_error_t> e(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0)));
    // Both sides are attached (or the server refused): the segment goes once both detach.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
      shmdt(addr);
      return;
    }
    segment_ = seg;
    shmAddr_ = addr;
  }

  std::string display_;
  int targetHeight_;
  std::unique_ptr<Connection> conn_;
  bool lost_ = false;  // the connection broke under a Grab (not stopped)
  // Set by Start and fixed until the next one, as the pixmap, the transform and the shared segment
  // are all sized from them.
  Monitor monitor_;
  TargetSize target_;
  xcb_pixmap_t pixmap_ = 0;
  xcb_render_picture_t source_ = 0, destination_ = 0;
  xcb_shm_seg_t segment_ = 0;
  void* shmAddr_ = nullptr;
  xcb_damage_damage_t damage_ = 0;
  uint8_t damageNotify_ = 0;
  bool damaged_ = false;  // something was drawn since the last picture
};

}  // namespace

base::Result<std::vector<Monitor>> X11Monitors(const std::string& display) {
  Connection conn;
  if (auto st = Open(display, conn); !st) return base::Fail(st.error());
  return Monitors(conn.c, conn.screen);
}

base::Result<WindowPlace> X11WindowPlace(unsigned long window, const std::string& display) {
  Connection conn;
  if (auto st = Open(display, conn); !st) return base::Fail(st.error());
  // X ids are 32 bits wide, whatever the width of unsigned long.
  const auto w = xcb_window_t(window);
  Freed<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(conn.c, xcb_get_window_attributes(conn.c, w), nullptr));
  Freed<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn.c, xcb_get_geometry(conn.c, w), nullptr));
  if (!attrs || !geo) return base::Fail("no window " + std::to_string(window) + " on the X display");
  // The geometry's x and y are relative to the parent, often a window manager's frame, so the
  // window's own corner (0, 0) is translated to the root instead.
  Freed<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      conn.c, xcb_translate_coordinates(conn.c, w, conn.screen->root, 0, 0), nullptr));
  // The window can vanish between the requests, hence a second test with the same message.
  if (!at) return base::Fail("no window " + std::to_string(window) + " on the X display");
  return WindowPlace{attrs.p->map_state == XCB_MAP_STATE_VIEWABLE, at.p->dst_x, at.p->dst_y, geo.p->width, geo.p->height};
}

// The pointer goes into the caller's vector and is void once that changes or dies.
const Monitor* PrimaryOf(const std::vector<Monitor>& monitors) {
  for (const auto& m : monitors)
    if (m.primary) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

TargetSize TargetFor(int w, int h, int targetHeight) {
  if (w <= 0 || h <= 0) return {};
  const int tw = int(double(targetHeight) * double(w) / double(h));
  // Pictures are never enlarged: 640x100 at 180 rows would be 1152x180, so it is taken as 640x100.
  // The division truncates, so 1366x768 at 180 gives int(320.16) = 320 columns.
  if (targetHeight >= h && tw >= w) return {w, h, false};
  return {tw, targetHeight, true};
}

std::unique_ptr<Grabber> NewX11Grabber(std::string display, int targetHeight) {
  return std::make_unique<X11Grabber>(std::move(display), targetHeight);
}

base::Status FakeGrabber::Start() {
  ++starts;
  if (!startError.empty()) return base::Fail(startError);
  started = true;
  return {};
}

base::Result<Image> FakeGrabber::Grab() {
  // Counted before the checks, so failing calls use up images too: after one failed Grab the next
  // returns images[1] when there is one. Two images over three good calls give 0, 1, 1.
  const size_t n = size_t(grabs++);
  if (!started) return base::Fail("screen grab not started");
  if (!grabError.empty()) return base::Fail(grabError);
  if (images.empty()) return base::Fail("no picture");
  const size_t i = n < images.size() ? n : images.size() - 1;
  return images[i];
}

// Opens a connection for each call. An X display that cannot be opened, or a primary monitor
// without size, leaves the answer to `drm_`.
Rect X11Display::MainDisplayBounds() const {
  auto monitors = X11Monitors(display_);
  if (monitors) {
    if (const Monitor* m = PrimaryOf(*monitors); m && m->width > 0 && m->height > 0) {
      return Rect{double(m->x), double(m->y), double(m->width), double(m->height)};
    }
  }
  return drm_.MainDisplayBounds();
}

}  // namespace platform::screen
