/*
 * Runs the server side of one HTTP/2 connection on nghttp2 without touching a socket: receive()
 * takes the peer's bytes and take_output() gives the bytes to send back. Inside receive(), nghttp2
 * calls the callbacks below, which gather each request in incoming_ and report it through events_.
 * Answers go the other way: respond(), push() and end() queue chunks in outgoing_, and read_body()
 * hands them to nghttp2 while take_output() runs. queued_total_ has to follow the unsent bytes of
 * all streams, so each place that adds or drops chunks adjusts it too.
 */
#include "http/h2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace http::detail {

std::string_view refusal_text(unsigned status) {
  switch (status) {
    case 400: return "bad request\n";
    case 413: return "request body too large\n";
    case 431: return "request header fields too large\n";
    case 503: return "too many request bodies in flight\n";
    default: return "error\n";
  }
}

namespace {

std::optional<std::uint64_t> parse_length(std::string_view text) {
  // 19 digits at most, since even 9999999999999999999 fits in 64 bits and the loop needs no
  // overflow check. Empty text or any other character gives no length.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Copies nothing: the view is good only as long as nghttp2's buffer, so callbacks copy what they
// keep.
std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Only points at the two strings, which must stay alive and unmoved until nghttp2_submit_response
// has copied them.
nghttp2_nv field(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// The functions nghttp2 calls, with `user` being the H2Session given to the constructor. Returning
// 0 lets the session carry on.
struct H2Session::Callbacks {
  static H2Session& self(void* user) { return *static_cast<H2Session*>(user); }

  static int begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Trailers also begin with a HEADERS frame; they must not replace the entry, or the request
    // would be announced twice.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user).incoming_[frame->hd.stream_id] = Incoming{};
    }
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                    const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    H2Session& s = self(user);
    auto it = s.incoming_.find(frame->hd.stream_id);
    if (it == s.incoming_.end() || it->second.announced) return 0;  // trailers carry nothing we use
    Incoming& in = it->second;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts: each field plus 32.
    in.head_bytes += namelen + valuelen + 32;
    // This error makes nghttp2 reset the one stream while the connection goes on. A field "te:
    // trailers" counts 2 + 8 + 32 = 42 bytes.
    if (in.head_bytes > s.settings_.max_head_bytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    std::string_view n = view(name, namelen);
    std::string v(view(value, valuelen));
    if (n == ":method") in.request.method = std::move(v);
    else if (n == ":path") in.request.path = std::move(v);
    else if (n == ":authority") in.request.authority = std::move(v);
    else if (!n.empty() && n.front() == ':') return 0;
    else {
      // Parsed before the next line moves `v` away.
      if (n == "content-length") in.content_length = in.request.content_length = parse_length(v);
      in.request.headers.push_back(H2Field{std::string(n), std::move(v)});
    }
    return 0;
  }

  // Called once a frame is complete, for HEADERS after all its fields went through header(). The
  // first HEADERS announces the request; a later DATA or trailer frame with END_STREAM ends its
  // body. A request without a body reports that through `ended` alone, with no on_body_end.
  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Session& s = self(user);
    std::int32_t id = frame->hd.stream_id;
    auto it = s.incoming_.find(id);
    if (it == s.incoming_.end()) return 0;
    Incoming& in = it->second;
    bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !in.announced && !in.refused) {
      // Without :authority the first host field stands in; with neither, the authority stays
      // unset.
      if (!in.request.authority) {
        for (const H2Field& f : in.request.headers) {
          if (f.name == "host") {
            in.request.authority = f.value;
            break;
          }
        }
      }
      // A length equal to the limit passes. A body sent without content-length is not measured
      // here.
      if (in.content_length && *in.content_length > s.settings_.max_body_bytes) {
        // Never announced, so the stream is not counted in open_ and gets no on_closed;
        // data_chunk() drops what still arrives of its body.
        in.refused = true;
        s.respond_refusal(id, 413);
        return 0;
      }
      // Set before the event, and the request is moved out with it: from here on `in.request` must
      // not be read.
      in.announced = true;
      ++s.open_;
      s.events_.on_request(id, std::move(in.request), ended);
      return 0;
    }
    if (ended && in.announced && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
      s.events_.on_body_end(id);
    }
    return 0;
  }

  static int data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                        std::size_t len, void* user) {
    H2Session& s = self(user);
    // The connection window is always given back: each stream's own window is what
    // bounds what a peer can make us hold.
    nghttp2_session_consume_connection(session, len);
    auto it = s.incoming_.find(id);
    if (it == s.incoming_.end() || !it->second.announced) {
      // Nobody will call consume() for dropped bytes, so the stream's window is given back here.
      nghttp2_session_consume_stream(session, id, len);
      return 0;
    }
    // The stream's window stays reduced by these bytes until consume() returns them.
    s.events_.on_body(id, view(data, len));
    return 0;
  }

  static int stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
    H2Session& s = self(user);
    if (s.session_ == nullptr) return 0;  // being deleted: nobody listens any more
    auto it = s.incoming_.find(id);
    bool announced = it != s.incoming_.end() && it->second.announced;
    if (it != s.incoming_.end()) s.incoming_.erase(it);
    if (auto out = s.outgoing_.find(id); out != s.outgoing_.end()) {
      // Whatever was still unsent leaves the total together with the stream.
      s.queued_total_ -= out->second->bytes;
      s.outgoing_.erase(out);
    }
    // Comes after both erasures, so a handler that asks about the stream finds it gone.
    if (announced) {
      --s.open_;
      s.events_.on_closed(id, error_code);
    }
    return 0;
  }

  // Fills one DATA frame from the stream's chunks. With chunks of 10000 and 10000 bytes and a
  // length of 16384, it takes the first whole and 6384 of the second, leaving `offset` at 6384 and
  // 3616 bytes queued.
  static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void* user) {
    H2Session& s = self(user);
    auto* out = static_cast<Outgoing*>(source->ptr);
    std::size_t copied = 0;
    while (copied < length && !out->chunks.empty()) {
      std::string& front = out->chunks.front();
      std::size_t n = std::min(length - copied, front.size() - out->offset);
      std::memcpy(buf + copied, front.data() + out->offset, n);
      copied += n;
      out->offset += n;
      out->bytes -= n;
      s.queued_total_ -= n;
      if (out->offset == front.size()) {
        out->chunks.pop_front();
        out->offset = 0;
      }
    }
    // The end flag may go with the last bytes or on an empty frame. With nothing to send and no
    // end yet, the stream is deferred: nghttp2 does not ask again until push() or end() resumes
    // it.
    if (out->chunks.empty() && out->ended) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (copied == 0) {
      out->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    // Sent means handed to nghttp2, not written to the socket. The counters are already lowered,
    // so a handler sees the new queue size.
    if (copied > 0) s.events_.on_sent(id);
    return static_cast<ssize_t>(copied);
  }

};

H2Session::H2Session(const H2Settings& settings, Events& events) : settings_(settings), events_(events) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::stream_close);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Windows then reopen only through the consume calls, which lets a slow reader of a body hold
  // its sender back.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // nghttp2 keeps `this` for the callbacks, so the session object must stay at its address.
  // Callbacks and options are copied and can be freed below.
  nghttp2_session_server_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  // nghttp2 would allow any number of streams; the list size is advisory for the peer,
  // the header callback enforces it.
  std::uint32_t list_size =
      static_cast<std::uint32_t>(std::min<std::size_t>(settings_.max_head_bytes, std::numeric_limits<std::uint32_t>::max()));
  // The list size was clamped first, because a plain cast would turn 2^32 into 0. The frame is
  // only queued here and leaves with take_output().
  nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, list_size},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, std::size(entries));
}

H2Session::~H2Session() {
  nghttp2_session* session = session_;
  // Cleared first, so that a stream_close() during the deletion returns before it touches events_.
  session_ = nullptr;
  nghttp2_session_del(session);
}

bool H2Session::receive(std::string_view bytes) {
  if (failed_) return false;
  // Events fire inside this call. No callback pauses the session, so a result that is not negative
  // means all bytes were taken.
  ssize_t n = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (n < 0) {
    failed_ = true;
    // Tells the peer why where that is still possible; the connection ends either way.
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    return false;
  }
  return true;
}

// `max` is checked before each piece, not a hard limit: with 1000, pieces of 900 and 600 give 1500
// bytes. Each piece is copied, as nghttp2's pointer holds only until the next send call.
std::string H2Session::take_output(std::size_t max) {
  std::string out;
  while (out.size() < max) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      failed_ = true;
      break;
    }
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return out;
}

// After a failure only the remaining output counts, since nothing more will be read.
bool H2Session::finished() const {
  return failed_ ? nghttp2_session_want_write(session_) == 0
                 : nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0;
}

H2Session::Outgoing* H2Session::outgoing(std::int32_t stream) {
  auto it = outgoing_.find(stream);
  return it == outgoing_.end() ? nullptr : it->second.get();
}

// A given body is the whole answer and sets content-length; without one the stream stays open for
// push() and end(). False means nothing was queued, for instance because the stream has closed.
bool H2Session::respond(std::int32_t stream, unsigned status, const std::vector<H2Field>& headers,
                        std::optional<std::string> body) {
  if (failed_ || outgoing(stream) != nullptr || nghttp2_session_find_stream(session_, stream) == nullptr) return false;
  std::string status_text = std::to_string(status);
  static const std::string kStatus = ":status";
  static const std::string kLength = "content-length";
  std::vector<H2Field> lowered;
  lowered.reserve(headers.size() + 1);
  for (const H2Field& f : headers) {
    std::string name = f.name;
    // HTTP/2 allows only lower-case field names.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    lowered.push_back(H2Field{std::move(name), f.value});
  }
  bool bodyless = status < 200 || status == 204 || status == 304;
  // Status 200 with "hi" gets content-length 2; status 204 loses both the body and the length.
  if (body && !bodyless) lowered.push_back(H2Field{kLength, std::to_string(body->size())});
  std::vector<nghttp2_nv> nva;
  nva.reserve(lowered.size() + 1);
  nva.push_back(field(kStatus, status_text));
  // The entries point into `lowered`, which must not change from here on.
  for (const H2Field& f : lowered) nva.push_back(field(f.name, f.value));

  // On the heap, so the pointer given to nghttp2 stays valid when the owner moves into outgoing_.
  auto out = std::make_unique<Outgoing>();
  if (body) {
    if (!body->empty() && !bodyless) {
      out->bytes = body->size();
      out->chunks.push_back(std::move(*body));
    }
    out->ended = true;
  }
  bool no_data = body && (out->chunks.empty() || bodyless);
  nghttp2_data_provider provider{};
  provider.source.ptr = out.get();
  provider.read_callback = &Callbacks::read_body;
  // Without a provider nghttp2 ends the stream with the header frame. With one, read_body() first
  // runs in a later take_output(), when `out` is already stored.
  int rv = nghttp2_submit_response(session_, stream, nva.data(), nva.size(), no_data ? nullptr : &provider);
  if (rv != 0) return false;
  if (!no_data) {
    queued_total_ += out->bytes;
    outgoing_[stream] = std::move(out);
  }
  return true;
}

void H2Session::respond_refusal(std::int32_t stream, unsigned status) {
  std::vector<H2Field> headers{H2Field{"content-type", "text/plain; charset=utf-8"}};
  respond(stream, status, headers, std::string(refusal_text(status)));
}

void H2Session::push(std::int32_t stream, std::string chunk) {
  Outgoing* out = outgoing(stream);
  // An empty chunk would only wake the stream to be deferred again.
  if (out == nullptr || out->ended || chunk.empty()) return;
  out->bytes += chunk.size();
  queued_total_ += chunk.size();
  out->chunks.push_back(std::move(chunk));
  // A stream that is not deferred needs no wake-up: read_body() finds the chunk on its next turn.
  if (out->deferred) {
    out->deferred = false;
    nghttp2_session_resume_data(session_, stream);
  }
}

// Chunks already queued still go out first. A deferred stream is resumed so that an empty frame
// can carry the end.
void H2Session::end(std::int32_t stream) {
  Outgoing* out = outgoing(stream);
  if (out == nullptr || out->ended) return;
  out->ended = true;
  if (out->deferred) {
    out->deferred = false;
    nghttp2_session_resume_data(session_, stream);
  }
}

std::size_t H2Session::queued(std::int32_t stream) const {
  auto it = outgoing_.find(stream);
  return it == outgoing_.end() ? 0 : it->second->bytes;
}

// To be called once bytes from on_body have been used; otherwise the peer runs out of window and
// that stream stalls.
void H2Session::consume(std::int32_t stream, std::size_t bytes) {
  if (bytes > 0) nghttp2_session_consume_stream(session_, stream, bytes);
}

// Only queues the reset; the stream's state is dropped in stream_close().
void H2Session::reset(std::int32_t stream, std::uint32_t error_code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, error_code);
}

}  // namespace http::detail
