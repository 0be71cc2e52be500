'use strict';
// A small LiveKit-speaking server for the screen-share tests. Signaling is decoded and encoded
// with LiveKit's own message definitions (@livekit/protocol), tokens are checked with
// livekit-server-sdk, and the media side is node-datachannel bound to 127.0.0.1. It receives the
// published RTP, depacketises VP9 and counts frames and keyframes, reading the frame size from
// each keyframe's header.
//
// Run directly it prints one JSON line per event on stdout and takes JSON commands on stdin:
//   {"cmd":"config", ...}  change the behaviour (see `defaults` below)
//   {"cmd":"stats"}        prints {"event":"stats", ...}
//   {"cmd":"drop"}         closes every signaling socket without a leave
//   {"cmd":"leave"}        sends a leave to every participant, then closes
//   {"cmd":"token", ...}   prints {"event":"token","token":...} minted for {identity, room, grants}

const http = require('http');
const zlib = require('zlib');
const readline = require('readline');
const { EventEmitter } = require('events');
const { WebSocketServer } = require('ws');
const proto = require('@livekit/protocol');
const { AccessToken, TokenVerifier } = require('livekit-server-sdk');
const ndc = require('node-datachannel');

const defaults = {
  apiKey: 'orbel-test-key',
  apiSecret: 'orbel-test-secret-that-is-long-enough-0123456789',
  rooms: ['orbel-room'],
  singleEndpoint: true,    // serve /rtc/v1; when false it answers 404 as older servers do
  refuseTrack: null,       // null, 'NOT_ALLOWED', 'LIMIT_EXCEEDED' or 'silent'
  joinReply: 'join',       // 'join'; 'leave' refuses after the upgrade; 'silent' sends nothing
  answerPings: true,
  pingInterval: 5,
  pingTimeout: 15,
};

function nowMs() {
  return Number(process.hrtime.bigint() / 1000000n);
}

// --- VP9 over RTP -------------------------------------------------------------------------

// Reads the frame size from a VP9 keyframe's uncompressed header, or null.
function vp9KeyframeSize(buf) {
  let bit = 0;
  const read = (n) => {
    let v = 0;
    for (let i = 0; i < n; i++) {
      const byte = buf[bit >> 3];
      if (byte === undefined) throw new Error('short');
      v = (v << 1) | ((byte >> (7 - (bit & 7))) & 1);
      bit++;
    }
    return v;
  };
  try {
    if (read(2) !== 2) return null;
    const low = read(1);
    const high = read(1);
    const profile = (high << 1) | low;
    if (profile === 3) read(1);
    if (read(1)) return null; // show_existing_frame
    if (read(1) !== 0) return null; // not a keyframe
    read(1); // show_frame
    read(1); // error_resilient_mode
    if (read(24) !== 0x498342) return null;
    if (profile >= 2) read(1);
    const colorSpace = read(3);
    if (colorSpace !== 7) {
      read(1);
      if (profile === 1 || profile === 3) read(3);
    } else if (profile === 1 || profile === 3) {
      read(1);
    }
    return { width: read(16) + 1, height: read(16) + 1 };
  } catch (e) {
    return null;
  }
}

class Vp9Receiver {
  constructor(events) {
    this.events = events;
    this.packets = 0;
    this.bytes = 0;
    this.frames = 0;
    this.keyframes = 0;
    this.width = 0;
    this.height = 0;
    this.firstRtpAt = null;
    this.lastTimestamp = null;
    this.frameTimes = [];
    this.sizes = [];
    this.frameLog = []; // arrival time (ms, monotonic) and RTP bytes of the latest frames
  }

  onPacket(buf) {
    if (buf.length < 12 || (buf[0] >> 6) !== 2) return;
    const pt = buf[1] & 0x7f;
    if (pt >= 72 && pt <= 79) return; // RTCP on the same port
    if (this.firstRtpAt === null) {
      this.firstRtpAt = nowMs();
      this.events.emit('event', { event: 'first_rtp', at: this.firstRtpAt });
    }
    this.packets++;
    this.bytes += buf.length;
    const cc = buf[0] & 0x0f;
    let off = 12 + 4 * cc;
    if (buf[0] & 0x10) {
      if (buf.length < off + 4) return;
      off += 4 + 4 * buf.readUInt16BE(off + 2);
    }
    let end = buf.length;
    if (buf[0] & 0x20) end -= buf[end - 1];
    const timestamp = buf.readUInt32BE(4);
    const d = buf.subarray(off, end);
    if (d.length < 1) return;
    const I = d[0] & 0x80, P = d[0] & 0x40, L = d[0] & 0x20, F = d[0] & 0x10;
    const B = d[0] & 0x08, V = d[0] & 0x02;
    let i = 1;
    if (I) i += (d[i] & 0x80) ? 2 : 1;
    if (L) i += F ? 1 : 2;
    if (F && P) {
      for (let n = 0; n < 3; n++) {
        const more = d[i] & 1;
        i++;
        if (!more) break;
      }
    }
    if (V) {
      const ns = (d[i] >> 5) + 1, y = d[i] & 0x10, g = d[i] & 0x08;
      i++;
      if (y) i += 4 * ns;
      if (g) {
        const ng = d[i++];
        for (let n = 0; n < ng; n++) {
          const r = (d[i] >> 2) & 3;
          i += 1 + r;
        }
      }
    }
    if (!B || timestamp === this.lastTimestamp) {
      if (this.frameLog.length) this.frameLog[this.frameLog.length - 1].bytes += buf.length;
      return;
    }
    this.lastTimestamp = timestamp;
    this.frames++;
    this.frameTimes.push(nowMs());
    this.frameLog.push({ at: nowMs(), bytes: buf.length, key: !P });
    if (this.frameLog.length > 300) this.frameLog.shift();
    if (this.frameTimes.length > 2000) this.frameTimes.shift();
    if (!P) {
      const size = vp9KeyframeSize(d.subarray(i));
      if (size) {
        this.keyframes++;
        this.width = size.width;
        this.height = size.height;
        this.sizes.push(`${size.width}x${size.height}`);
        if (this.sizes.length > 50) this.sizes.shift();
        this.events.emit('event', { event: 'keyframe', width: size.width, height: size.height });
      }
    }
  }

  stats() {
    const t = nowMs();
    const recent = this.frameTimes.filter((x) => x > t - 2000).length / 2;
    return {
      packets: this.packets, bytes: this.bytes, frames: this.frames, keyframes: this.keyframes,
      width: this.width, height: this.height, firstRtpAt: this.firstRtpAt, fpsLast2s: recent,
      sizes: this.sizes, frameLog: this.frameLog,
    };
  }
}

// --- signaling ----------------------------------------------------------------------------

function candidateJson(candidate, mid) {
  return JSON.stringify({ candidate, sdpMid: mid, sdpMLineIndex: 0, usernameFragment: null });
}

function offerTrackIds(sdp) {
  const ids = new Set();
  for (const line of sdp.split(/\r?\n/)) {
    let m = /^a=msid:\S+ (\S+)/.exec(line);
    if (m) ids.add(m[1]);
    m = /^a=ssrc:\d+ msid:\S+ (\S+)/.exec(line);
    if (m) ids.add(m[1]);
  }
  return [...ids];
}

class Participant {
  constructor(server, ws, info) {
    this.server = server;
    this.ws = ws;
    this.info = info;
    this.pendingTracks = new Map();
    this.publisher = null;
    this.subscriber = null;
    this.receiver = new Vp9Receiver(server.events);
    this.lastPingAt = null;
    ws.on('message', (data, isBinary) => this.onMessage(data, isBinary));
    ws.on('close', () => this.onClose());
  }

  emit(obj) {
    this.server.events.emit('event', obj);
  }

  send(message) {
    if (this.ws.readyState !== 1) return;
    this.ws.send(new proto.SignalResponse({ message }).toBinary());
  }

  start() {
    if (this.server.config.joinReply === 'silent') return;
    if (this.server.config.joinReply === 'leave') {
      this.send({
        case: 'leave',
        value: new proto.LeaveRequest({
          reason: proto.DisconnectReason.JOIN_FAILURE, action: proto.LeaveRequest_Action.DISCONNECT,
        }),
      });
      return;
    }
    const { grants, endpoint } = this.info;
    const canSubscribe = grants.canSubscribe !== false;
    const subscriberPrimary = endpoint === 'classic' && canSubscribe;
    this.send({
      case: 'join',
      value: new proto.JoinResponse({
        room: new proto.Room({ sid: 'RM_test', name: this.info.room }),
        participant: new proto.ParticipantInfo({ sid: 'PA_test', identity: this.info.identity }),
        serverVersion: '1.13.5',
        iceServers: [],
        subscriberPrimary,
        pingTimeout: this.server.config.pingTimeout,
        pingInterval: this.server.config.pingInterval,
        serverInfo: new proto.ServerInfo({ version: '1.13.5' }),
      }),
    });
    if (subscriberPrimary) this.offerSubscriber();
    const embedded = this.info.embedded;
    if (embedded) {
      for (const add of embedded.addTrackRequests || []) this.onAddTrack(add);
      if (embedded.publisherOffer && embedded.publisherOffer.sdp) this.onOffer(embedded.publisherOffer);
    }
  }

  offerSubscriber() {
    const pc = new ndc.PeerConnection('subscriber', { iceServers: [], bindAddress: '127.0.0.1' });
    this.subscriber = pc;
    this.subscriberChannelsOpen = 0;
    pc.onLocalDescription((sdp, type) => {
      this.send({ case: 'offer', value: new proto.SessionDescription({ type, sdp, id: 1 }) });
    });
    pc.onLocalCandidate((candidate, mid) => {
      this.send({
        case: 'trickle',
        value: new proto.TrickleRequest({
          candidateInit: candidateJson(candidate, mid), target: proto.SignalTarget.SUBSCRIBER,
        }),
      });
    });
    const open = (dc) => dc.onOpen(() => {
      this.subscriberChannelsOpen++;
      this.emit({ event: 'subscriber_channel_open', label: dc.getLabel() });
    });
    this.channels = [
      pc.createDataChannel('_reliable', { ordered: true }),
      pc.createDataChannel('_lossy', { ordered: false, maxRetransmits: 0 }),
    ];
    this.channels.forEach(open);
  }

  onMessage(data, isBinary) {
    if (!isBinary) {
      this.emit({ event: 'error', what: 'text frame' });
      return;
    }
    let req;
    try {
      req = proto.SignalRequest.fromBinary(new Uint8Array(data));
    } catch (e) {
      this.emit({ event: 'error', what: 'undecodable request: ' + e.message });
      return;
    }
    const { case: kind, value } = req.message;
    switch (kind) {
      case 'addTrack': return this.onAddTrack(value);
      case 'offer': return this.onOffer(value);
      case 'answer': return this.onAnswer(value);
      case 'trickle': return this.onTrickle(value);
      case 'leave':
        this.emit({ event: 'leave', reason: value.reason, action: value.action });
        return;
      case 'ping':
        if (this.server.config.answerPings) this.send({ case: 'pong', value: BigInt(Date.now()) });
        return;
      case 'pingReq':
        this.lastPingAt = nowMs();
        if (this.server.config.answerPings) {
          this.send({
            case: 'pongResp',
            value: new proto.Pong({
              lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()),
            }),
          });
        }
        return;
      default:
        this.emit({ event: 'unhandled', kind });
    }
  }

  onAddTrack(req) {
    this.emit({ event: 'add_track', request: req.toJson() });
    const refuse = this.server.config.refuseTrack;
    const allowed = this.info.grants.canPublish !== false &&
      (!this.info.grants.canPublishSources || this.info.grants.canPublishSources.length === 0 ||
        this.info.grants.canPublishSources.includes('screen_share'));
    if (refuse === 'silent') return;
    if (refuse || !allowed) {
      const reason = refuse === 'LIMIT_EXCEEDED' ? proto.RequestResponse_Reason.LIMIT_EXCEEDED
        : proto.RequestResponse_Reason.NOT_ALLOWED;
      this.send({
        case: 'requestResponse',
        value: new proto.RequestResponse({
          reason, message: 'does not have permission to publish', request: { case: 'addTrack', value: req },
        }),
      });
      return;
    }
    this.pendingTracks.set(req.cid, req);
    this.send({
      case: 'trackPublished',
      value: new proto.TrackPublishedResponse({
        cid: req.cid,
        track: new proto.TrackInfo({
          sid: 'TR_VStest', type: req.type, name: req.name, width: req.width, height: req.height,
          source: req.source, mimeType: 'video/VP9',
        }),
      }),
    });
  }

  onOffer(desc) {
    const ids = offerTrackIds(desc.sdp);
    const cidMatches = ids.some((id) => this.pendingTracks.has(id));
    this.emit({
      event: 'offer', id: desc.id, trackIds: ids, cidMatches,
      sendonly: /a=sendonly/.test(desc.sdp), vp9: /VP9\/90000/.test(desc.sdp),
      framerate: (/a=framerate:(\S+)/.exec(desc.sdp) || [])[1] || null,
    });
    this.lastOfferId = desc.id;
    if (!this.publisher) {
      const pc = new ndc.PeerConnection('publisher', { iceServers: [], bindAddress: '127.0.0.1' });
      this.publisher = pc;
      pc.onLocalDescription((sdp, type) => {
        if (type !== 'answer') return;
        this.emit({ event: 'answer_sent', id: this.lastOfferId });
        this.send({
          case: 'answer', value: new proto.SessionDescription({ type, sdp, id: this.lastOfferId }),
        });
      });
      pc.onLocalCandidate((candidate, mid) => {
        this.send({
          case: 'trickle',
          value: new proto.TrickleRequest({
            candidateInit: candidateJson(candidate, mid), target: proto.SignalTarget.PUBLISHER,
          }),
        });
      });
      pc.onStateChange((state) => this.emit({ event: 'publisher_state', state }));
      pc.onTrack((track) => {
        this.emit({ event: 'track', mid: track.mid(), direction: track.direction() });
        // Keep the track referenced: a collected Track object stops delivering packets.
        (this.tracks = this.tracks || []).push(track);
        track.onMessage((msg) => this.receiver.onPacket(Buffer.from(msg)));
      });
      this.pendingRemote = [];
    }
    this.publisher.setRemoteDescription(desc.sdp, 'offer');
    this.publisherRemoteSet = true;
    for (const c of this.pendingRemote) this.addCandidate(this.publisher, c);
    this.pendingRemote = [];
  }

  onAnswer(desc) {
    this.emit({ event: 'subscriber_answer', id: desc.id });
    if (this.subscriber) this.subscriber.setRemoteDescription(desc.sdp, 'answer');
  }

  addCandidate(pc, init) {
    if (!init.candidate) return;
    try {
      pc.addRemoteCandidate(init.candidate, init.sdpMid == null ? '0' : String(init.sdpMid));
    } catch (e) {
      this.emit({ event: 'error', what: 'candidate: ' + e.message });
    }
  }

  onTrickle(t) {
    let init;
    try {
      init = JSON.parse(t.candidateInit);
    } catch (e) {
      this.emit({ event: 'error', what: 'candidateInit is not JSON' });
      return;
    }
    if (t.target === proto.SignalTarget.SUBSCRIBER) {
      if (this.subscriber) this.addCandidate(this.subscriber, init);
    } else if (this.publisher && this.publisherRemoteSet) {
      this.addCandidate(this.publisher, init);
    } else {
      (this.pendingRemote = this.pendingRemote || []).push(init);
    }
  }

  onClose() {
    this.emit({ event: 'closed', identity: this.info.identity });
    this.server.participants.delete(this);
    for (const pc of [this.publisher, this.subscriber]) {
      if (pc) try { pc.close(); } catch (e) { /* already closed */ }
    }
  }
}

// --- HTTP and the upgrade -----------------------------------------------------------------

class TestServer {
  constructor(config) {
    this.config = { ...defaults, ...config };
    this.events = new EventEmitter();
    this.participants = new Set();
    this.lastReceiver = null;
    this.http = http.createServer((req, res) => this.onHttp(req, res));
    this.wss = new WebSocketServer({ noServer: true });
    this.http.on('upgrade', (req, socket, head) => this.onUpgrade(req, socket, head));
  }

  listen(port = 0) {
    return new Promise((resolve) => this.http.listen(port, '127.0.0.1', () => {
      this.port = this.http.address().port;
      resolve(this.port);
    }));
  }

  async token({ identity = 'orbel-user', room = this.config.rooms[0], grants = {}, key, secret } = {}) {
    const at = new AccessToken(key || this.config.apiKey, secret || this.config.apiSecret,
      { identity, ttl: '10m' });
    const g = { room, roomJoin: true, canPublish: true, canSubscribe: true, ...grants };
    if (g.canPublishSources) {
      g.canPublishSources = g.canPublishSources.map((s) => proto.TrackSource[s.toUpperCase()]);
    }
    at.addGrant(g);
    return at.toJwt();
  }

  // Checks a request to a signaling route. Resolves {status, text} on refusal or {info}.
  async check(req) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const m = /^(.*)\/rtc(\/v1)?(\/validate)?$/.exec(url.pathname);
    if (!m) return { status: 404, text: '404 page not found' };
    const endpoint = m[2] ? 'single' : 'classic';
    if (endpoint === 'single' && !this.config.singleEndpoint) {
      return { status: 404, text: '404 page not found' };
    }
    const auth = req.headers.authorization || '';
    const queryToken = url.searchParams.get('access_token');
    const headerToken = auth.startsWith('Bearer ') ? auth.slice(7) : null;
    const token = queryToken || headerToken;
    if (!token) return { status: 401, text: 'no permissions to access the room' };
    let claims;
    try {
      claims = await new TokenVerifier(this.config.apiKey, this.config.apiSecret).verify(token);
    } catch (e) {
      return { status: 401, text: 'invalid token: ' + e.message };
    }
    const grants = claims.video || {};
    if (!grants.roomJoin || !grants.room) return { status: 401, text: 'permissions denied' };
    if (!this.config.rooms.includes(grants.room)) {
      return { status: 404, text: 'requested room does not exist' };
    }
    const info = {
      endpoint, prefix: m[1], identity: claims.sub, room: grants.room, grants,
      tokenInQuery: !!queryToken, tokenInHeader: !!headerToken,
      query: Object.fromEntries(url.searchParams.entries()),
      validate: !!m[3],
    };
    delete info.query.access_token;
    if (endpoint === 'single') {
      const raw = url.searchParams.get('join_request');
      if (!raw) return { status: 400, text: 'join_request is required' };
      try {
        const wrapped = proto.WrappedJoinRequest.fromBinary(Buffer.from(raw, 'base64url'));
        let bytes = wrapped.joinRequest;
        if (wrapped.compression === proto.WrappedJoinRequest_Compression.GZIP) {
          bytes = zlib.gunzipSync(bytes);
        }
        const join = proto.JoinRequest.fromBinary(bytes);
        info.joinRequest = join.toJson();
        // A client may put its first tracks and its publisher offer into the join itself.
        Object.defineProperty(info, 'embedded', { value: join, enumerable: false });
      } catch (e) {
        return { status: 400, text: 'could not decode join_request: ' + e.message };
      }
      delete info.query.join_request;
    }
    return { info };
  }

  async onHttp(req, res) {
    const r = await this.check(req);
    if (r.info && r.info.validate) {
      res.writeHead(200, { 'content-type': 'text/plain' }).end('success');
      return;
    }
    const status = r.status || 404;
    res.writeHead(status, { 'content-type': 'text/plain' }).end(r.text || '404 page not found');
  }

  async onUpgrade(req, socket, head) {
    const r = await this.check(req);
    if (!r.info || r.info.validate) {
      const status = r.status || 404;
      const text = r.text || 'not found';
      socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\n` +
        `Content-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(text)}\r\n` +
        `Connection: close\r\n\r\n${text}`);
      this.events.emit('event', { event: 'refused', status, text, path: req.url.split('?')[0] });
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const p = new Participant(this, ws, r.info);
      this.participants.add(p);
      this.lastReceiver = p.receiver;
      this.events.emit('event', { event: 'join', ...r.info, grants: undefined });
      p.start();
    });
  }

  stats() {
    return { event: 'stats', now: nowMs(), participants: this.participants.size,
      ...(this.lastReceiver ? this.lastReceiver.stats() : {}) };
  }

  drop() {
    for (const p of this.participants) p.ws.terminate();
  }

  leave() {
    for (const p of this.participants) {
      p.send({
        case: 'leave',
        value: new proto.LeaveRequest({
          reason: proto.DisconnectReason.PARTICIPANT_REMOVED, action: proto.LeaveRequest_Action.DISCONNECT,
        }),
      });
      p.ws.close(1000);
    }
  }

  close() {
    this.drop();
    this.http.close();
  }
}

module.exports = { TestServer, vp9KeyframeSize, defaults };

if (require.main === module) {
  const out = (obj) => process.stdout.write(JSON.stringify(obj, (k, v) =>
    (typeof v === 'bigint' ? v.toString() : v)) + '\n');
  const server = new TestServer({});
  server.events.on('event', out);
  server.listen(0).then((port) => out({ event: 'listening', port }));
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', async (line) => {
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      out({ event: 'error', what: 'command is not JSON' });
      return;
    }
    switch (cmd.cmd) {
      case 'config': Object.assign(server.config, cmd.config || {}); out({ event: 'ok' }); break;
      case 'stats': out(server.stats()); break;
      case 'drop': server.drop(); out({ event: 'ok' }); break;
      case 'leave': server.leave(); out({ event: 'ok' }); break;
      case 'token': out({ event: 'token', token: await server.token(cmd) }); break;
      default: out({ event: 'error', what: 'unknown command' });
    }
  });
  rl.on('close', () => {
    server.close();
    process.exit(0);
  });
}
