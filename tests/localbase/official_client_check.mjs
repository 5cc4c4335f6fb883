// Drives the hosted backend's official JavaScript client against the stand-in: the session (sign-in,
// the user, a refresh, a wrong password, sign-out), table reads and writes under row security, a
// procedure, storage (a multipart upload read back, keys holding a blank or "&" through signed
// URLs, listing, moving, removing) and realtime subscriptions, with and without a filter, that
// must receive their team's changes and nothing of another team's. Settings come from the
// environment (see the C++ test that starts it); every check is printed, those that fail again at
// the end, with the count of those passed, and the exit code is 1 when any failed.
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const env = process.env;
const require = createRequire(env.KV_CLIENT_DIR + '/package.json');
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const failures = [];
let checks = 0;
const check = (ok, what) => {
  ++checks;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};
const within = (ms, promise, what) =>
  Promise.race([promise, new Promise((_, no) => setTimeout(() => no(new Error(`${what}: timed out`)), ms))]);

const newClient = () => createClient(env.KV_URL, env.KV_ANON_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: globalThis.WebSocket ?? WebSocket },
});
const client = newClient();

async function main() {
  const team = env.KV_TEAM;
  const signIn = await client.auth.signInWithPassword({ email: env.KV_EMAIL, password: env.KV_PASSWORD });
  check(!signIn.error && signIn.data.session?.user?.id === env.KV_USER_ID,
        `sign in (${signIn.error?.message ?? 'session'})`);
  const wrong = await newClient().auth.signInWithPassword({ email: env.KV_EMAIL, password: env.KV_PASSWORD + 'x' });
  check(wrong.error?.status === 400 && !wrong.data.session,
        `a wrong password is refused (${wrong.error?.status} ${wrong.error?.message})`);
  const me = await client.auth.getUser();
  check(!me.error && me.data.user?.email === env.KV_EMAIL, `the user is read (${me.error?.message ?? me.data.user?.email})`);
  const first = signIn.data.session;
  const refreshed = await client.auth.refreshSession();
  check(!refreshed.error && refreshed.data.session?.access_token &&
        refreshed.data.session.refresh_token !== first?.refresh_token,
        `a refresh gives a new session (${refreshed.error?.message ?? 'rotated'})`);

  const read = await client.from('locations').select('id, nev').eq('team_id', team).order('id');
  check(!read.error && read.data.some((r) => r.nev === env.KV_SEEDED_NAME),
        `select sees the team's location (${read.error?.message ?? read.data.length + ' rows'})`);

  const foreignRead = await client.from('locations').select('id, nev').eq('nev', env.KV_FOREIGN_NAME);
  check(!foreignRead.error && foreignRead.data.length === 0,
        `another team's location is not seen (${foreignRead.error?.message ?? foreignRead.data.length + ' rows'})`);

  const made = await client.from('locations').insert({ team_id: team, nev: 'JS beszúrt' }).select('id, nev').single();
  check(!made.error && Number.isInteger(made.data?.id) && made.data.nev === 'JS beszúrt',
        `insert returns the new row (${made.error?.message ?? made.data?.id})`);
  const refused = await client.from('locations').insert({ team_id: env.KV_FOREIGN_TEAM, nev: 'JS idegen' });
  check(refused.error?.code === '42501', `an insert into another team is refused (${refused.error?.code})`);
  const changed = await client.from('locations').update({ nev: 'JS átírt' }).eq('id', made.data?.id).select('nev').single();
  check(!changed.error && changed.data?.nev === 'JS átírt', `update returns the row (${changed.error?.message ?? changed.data?.nev})`);
  const counted = await client.from('locations').select('id', { count: 'exact', head: true }).eq('team_id', team);
  check(!counted.error && counted.count === 2, `an exact count (${counted.error?.message ?? counted.count})`);
  const paged = await client.from('locations').select('nev').eq('team_id', team).order('nev').range(1, 1);
  check(!paged.error && paged.data.length === 1 && paged.data[0].nev === 'JS átírt',
        `a range of the ordered rows (${paged.error?.message ?? JSON.stringify(paged.data)})`);
  const none = await client.from('locations').select('id').eq('id', -1).single();
  check(none.error?.code === 'PGRST116', `single() of no row is an error (${none.error?.code})`);
  const photos = await client.rpc('append_location_images', { p_location_id: made.data?.id, p_urls: ['https://kep.example/1.jpg'] });
  check(!photos.error && JSON.stringify(photos.data) === '["https://kep.example/1.jpg"]',
        `a procedure call (${photos.error?.message ?? JSON.stringify(photos.data)})`);
  const gone = await client.from('locations').delete().eq('id', made.data?.id).select('id');
  check(!gone.error && gone.data.length === 1, `delete returns the row (${gone.error?.message ?? gone.data.length})`);

  // A Blob body makes the client send a multipart form.
  const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...randomBytes(4096),
                                ...new TextEncoder().encode('\r\n--boundary-lookalike--\r\n')]);
  const key = `${team}/js-proba/kep.png`;
  const up = await client.storage.from('team-files').upload(key, new Blob([bytes], { type: 'image/png' }), { upsert: true });
  check(!up.error, `multipart upload (${up.error?.message ?? up.data?.path})`);
  const down = await client.storage.from('team-files').download(key);
  const back = down.data ? new Uint8Array(await down.data.arrayBuffer()) : new Uint8Array();
  check(!down.error && back.length === bytes.length && back.every((b, i) => b === bytes[i]),
        `download is byte-exact (${down.error?.message ?? back.length + ' of ' + bytes.length + ' bytes'})`);
  check(down.data?.type === 'image/png', `download keeps its type (${down.data?.type})`);

  // Keys holding a blank or "&": uploaded, and read back through the client's signed URLs.
  const bucket = client.storage.from('team-files');
  for (const name of ['kep szokozzel.txt', 'a&b c.txt']) {
    const odd = `${team}/js-proba/${name}`;
    const body = `tartalom: ${name}`;
    const put = await bucket.upload(odd, new Blob([body], { type: 'text/plain' }), { upsert: true });
    check(!put.error && put.data?.path === odd, `upload of "${name}" (${put.error?.message ?? put.data?.path})`);
    const signed = await bucket.createSignedUrl(odd, 60);
    let got = signed.error?.message ?? '';
    if (!signed.error) {
      const r = await fetch(signed.data.signedUrl);
      got = r.status === 200 ? await r.text() : `${r.status} ${await r.text()}`;
    }
    check(got === body, `the signed URL of "${name}" gives the file (${got})`);
  }
  const listed = await bucket.list(`${team}/js-proba`);
  check(!listed.error && JSON.stringify(listed.data?.map((f) => f.name).sort()) ===
        JSON.stringify(['a&b c.txt', 'kep szokozzel.txt', 'kep.png']),
        `list names the folder's files (${listed.error?.message ?? listed.data?.map((f) => f.name).join(', ')})`);
  const moved = await bucket.move(`${team}/js-proba/a&b c.txt`, `${team}/js-proba/athelyezett.txt`);
  const movedBack = await bucket.download(`${team}/js-proba/athelyezett.txt`);
  check(!moved.error && movedBack.data && (await movedBack.data.text()) === 'tartalom: a&b c.txt',
        `move keeps the contents (${moved.error?.message ?? movedBack.error?.message ?? 'moved'})`);
  const removed = await bucket.remove([`${team}/js-proba/athelyezett.txt`]);
  const afterRemove = await bucket.download(`${team}/js-proba/athelyezett.txt`);
  check(!removed.error && removed.data?.length === 1 && afterRemove.error,
        `remove deletes the file (${removed.error?.message ?? removed.data?.length + ' removed'})`);
  const foreignUp = await bucket.upload(`${env.KV_FOREIGN_TEAM}/js-proba/x.txt`, new Blob(['x']));
  check(foreignUp.error, `an upload into another team's folder is refused (${foreignUp.error?.message ?? 'stored'})`);

  // A subscription without a filter to the membership table (the table the backend publishes):
  // joined, and told of a member added to its team. Once joined, the script says so and the test
  // adds a member to this team and one to another team.
  let resolveChange, resolveFiltered;
  const change = new Promise((resolve) => { resolveChange = resolve; });
  const filteredChange = new Promise((resolve) => { resolveFiltered = resolve; });
  const filteredForeign = [];
  const filtered = client.channel('js-members-filtered')
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'team_members', filter: `team_id=eq.${team}` }, (p) => {
      if (p.new?.team_id !== team) filteredForeign.push(p);
      else resolveFiltered(p);
    });
  const filteredStatus = await within(15000, new Promise((resolve) => {
    filtered.subscribe((s, err) => { if (s !== 'CLOSED') resolve(err ? `${s}: ${err.message}` : s); });
  }), 'subscribe');
  check(filteredStatus === 'SUBSCRIBED', `a filtered subscription joins (${filteredStatus})`);
  const foreign = [];
  const channel = client.channel('js-members')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'team_members' }, (p) => {
      if (p.new?.team_id !== team) foreign.push(p);
      else if (p.eventType === 'INSERT') resolveChange(p);
    });
  const status = await within(15000, new Promise((resolve) => {
    channel.subscribe((s, err) => { if (s !== 'CLOSED') resolve(err ? `${s}: ${err.message}` : s); });
  }), 'subscribe');
  check(status === 'SUBSCRIBED', `subscription without a filter joins (${status})`);
  const got = await within(15000, change, 'realtime change').catch((e) => e);
  check(!(got instanceof Error) && got.new.team_id === team,
        `the team's change arrives (${got instanceof Error ? got.message : got.eventType})`);
  const gotFiltered = await within(15000, filteredChange, 'filtered change').catch((e) => e);
  check(!(gotFiltered instanceof Error) && gotFiltered.new.team_id === team,
        `the team's change arrives through the filter (${gotFiltered instanceof Error ? gotFiltered.message : gotFiltered.eventType})`);
  // The other team's change was made at the same time: none of it may arrive.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(foreign.length === 0 && filteredForeign.length === 0,
        `no other team's change arrives (${foreign.length + filteredForeign.length})`);
  check(channel.state === 'joined', `the channel is still joined (${channel.state})`);
  await client.removeAllChannels();

  const out = await client.auth.signOut();
  const reuse = await fetch(`${env.KV_URL}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST', headers: { apikey: env.KV_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: refreshed.data.session?.refresh_token }),
  });
  check(!out.error && reuse.status === 400, `sign-out ends the session (${out.error?.message ?? 'refresh ' + reuse.status})`);
}

main()
  .catch((e) => failures.push(`unexpected error: ${e?.stack ?? e}`))
  .finally(() => {
    console.log(`${checks - failures.length} of ${checks} checks passed`);
    if (failures.length) console.log(`failed: ${failures.join('; ')}`);
    process.exit(failures.length ? 1 : 0);
  });
