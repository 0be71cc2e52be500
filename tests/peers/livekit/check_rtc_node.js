'use strict';
// Checks the test server against LiveKit's official Node client: @livekit/rtc-node joins
// (single-connection endpoint, its publisher offer embedded in the join), publishes a VP9
// screen-share track whose add-track request and offer the server must decode and answer, and
// the server must receive its frames and read the size from a keyframe. Exits 77 (skipped) when
// the client's prebuilt native library cannot load here.

const { TestServer } = require('./server');

function fail(message) {
  console.error('FAIL: ' + message);
  process.exit(1);
}

(async () => {
  let rtc;
  try {
    rtc = require('@livekit/rtc-node');
  } catch (e) {
    console.log('SKIP: @livekit/rtc-node does not load: ' + e.message);
    process.exit(77);
  }
  const server = new TestServer({});
  const port = await server.listen(0);
  const events = [];
  server.events.on('event', (e) => {
    events.push(e);
    if (process.env.ORBEL_TEST_PEER_LOG) console.error(JSON.stringify(e, (k, v) => (typeof v === 'bigint' ? String(v) : v)).slice(0, 300));
  });
  const token = await server.token({ identity: 'rtc-node' });

  const room = new rtc.Room();
  const timer = setTimeout(() => fail('no frames within 20 s: ' + JSON.stringify(events)), 20000);
  await room.connect(`ws://127.0.0.1:${port}`, token, { autoSubscribe: false, dynacast: false });
  const width = 640, height = 360;
  const source = new rtc.VideoSource(width, height);
  const track = rtc.LocalVideoTrack.createVideoTrack('screen', source);
  const options = new rtc.TrackPublishOptions();
  options.source = rtc.TrackSource.SOURCE_SCREENSHARE;
  options.videoCodec = rtc.VideoCodec.VP9;
  options.simulcast = false;
  await room.localParticipant.publishTrack(track, options);

  const rgba = new Uint8Array(width * height * 4);
  let n = 0;
  const pusher = setInterval(() => {
    rgba.fill((n++ * 7) & 0xff);
    source.captureFrame(new rtc.VideoFrame(rgba, width, height, rtc.VideoBufferType.RGBA),
      BigInt(Date.now()) * 1000n);
  }, 66);

  const published = () => events.some((e) => e.event === 'offer' && e.cidMatches);
  const connected = () => events.some((e) => e.event === 'publisher_state' && e.state === 'connected');
  await new Promise((resolve) => {
    const check = setInterval(() => {
      if (published() && connected()) {
        clearInterval(check);
        resolve();
      }
    }, 100);
  });
  await new Promise((resolve) => {
    const check = setInterval(() => {
      const s = server.stats();
      if (s.frames >= 5 && s.keyframes >= 1) {
        clearInterval(check);
        resolve();
      }
    }, 100);
  });
  clearInterval(pusher);
  clearTimeout(timer);

  const join = events.find((e) => e.event === 'join');
  const add = events.find((e) => e.event === 'add_track');
  const offer = events.filter((e) => e.event === 'offer').pop();
  const s = server.stats();
  if (!join || !add || !offer) fail('missing join, add_track or offer: ' + JSON.stringify(events));
  if (add.request.source !== 'SCREEN_SHARE') fail('source ' + add.request.source);
  if (!offer.cidMatches) fail('offer track ids ' + offer.trackIds + ' do not match the cid');
  if (join.endpoint !== 'single') fail('endpoint ' + join.endpoint);
  if (s.width !== width || s.height !== height) fail(`keyframe size ${s.width}x${s.height}`);
  console.log(`OK: ${join.endpoint} endpoint, ${s.frames} frames, ${s.keyframes} keyframes, ` +
    `${s.width}x${s.height}`);
  await room.disconnect();
  server.close();
  await rtc.dispose();
  process.exit(0);
})().catch((e) => fail(e.stack || String(e)));
