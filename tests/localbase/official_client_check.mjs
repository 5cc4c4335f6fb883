// Drives the hosted backend's official JavaScript client against the stand-in: sign-in, a select,
// an insert, a multipart upload read back, and a realtime subscription without a filter that must
// receive a change of its team. Settings come from the environment (see the C++ test that starts
// it); every check that fails is printed and the exit code is 1.
import { createRequire } from 'node:module';
import { randomBytes } from 'node:crypto';

const env = process.env;
const require = createRequire(env.KV_CLIENT_DIR + '/package.json');
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};
const within = (ms, promise, what) =>
  Promise.race([promise, new Promise((_, no) => setTimeout(() => no(new Error(`${what}: timed out`)), ms))]);

const client = createClient(env.KV_URL, env.KV_ANON_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: globalThis.WebSocket ?? WebSocket },
});

async function main() {
  const team = env.KV_TEAM;
  const signIn = await client.auth.signInWithPassword({ email: env.KV_EMAIL, password: env.KV_PASSWORD });
  check(!signIn.error && signIn.data.session?.user?.id === env.KV_USER_ID,
        `sign in (${signIn.error?.message ?? 'session'})`);

  const read = await client.from('locations').select('id, nev').eq('team_id', team).order('id');
  check(!read.error && read.data.some((r) => r.nev === env.KV_SEEDED_NAME),
        `select sees the team's location (${read.error?.message ?? read.data.length + ' rows'})`);

  const made = await client.from('locations').insert({ team_id: team, nev: 'JS beszúrt' }).select('id, nev').single();
  check(!made.error && Number.isInteger(made.data?.id) && made.data.nev === 'JS beszúrt',
        `insert returns the new row (${made.error?.message ?? made.data?.id})`);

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

  // A subscription without a filter to the membership table (the table the backend publishes):
  // joined, and told of a member added to its team. Once joined, the script says so and the test
  // adds a member to this team and one to another team.
  let resolveChange;
  const change = new Promise((resolve) => { resolveChange = resolve; });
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
  // The other team's change was made at the same time: none of it may arrive.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  check(foreign.length === 0, `no other team's change arrives (${foreign.length})`);
  check(channel.state === 'joined', `the channel is still joined (${channel.state})`);
  await client.removeAllChannels();
}

main()
  .catch((e) => failures.push(`unexpected error: ${e?.stack ?? e}`))
  .finally(() => {
    if (failures.length) console.log(`failed: ${failures.join('; ')}`);
    process.exit(failures.length ? 1 : 0);
  });
