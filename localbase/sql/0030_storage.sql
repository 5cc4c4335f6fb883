-- Object storage: buckets and object rows in the schema `storage` (the hosted service brings its
-- own; the stand-in creates the same shape), the program's buckets and their access rules.
-- "team-files": private, the first folder of a key is a team of the caller; "user-files":
-- private, the first folder is the caller's user id; "public": readable by anyone, written only
-- by the backend functions (with the service role).

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table if not exists storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  public boolean not null default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text references storage.buckets (id),
  name text,
  owner uuid,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  last_accessed_at timestamptz default now(),
  metadata jsonb,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  version text,
  unique (bucket_id, name)
);

do $$
begin
  if not exists (select 1 from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                 where n.nspname = 'storage' and p.proname = 'foldername') then
    create function storage.foldername(name text) returns text[]
    language sql immutable
    as 'select (string_to_array(name, ''/''))[1:array_length(string_to_array(name, ''/''), 1) - 1]';
  end if;
end
$$;

grant select on storage.buckets to anon, authenticated;
grant select, insert, update, delete on storage.objects to anon, authenticated;
grant all on storage.buckets, storage.objects to service_role;
alter table storage.objects enable row level security;

insert into storage.buckets (id, name, public) values
  ('team-files', 'team-files', false),
  ('user-files', 'user-files', false),
  ('public', 'public', true)
on conflict (id) do nothing;

-- The first folder of a key as text: no cast, so a key whose first folder is not a uuid is
-- simply nobody's.
create function private.is_team_member_text(p_team text) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.team_members m
                 where m.team_id::text = p_team and m.user_id = auth.uid())
$$;
grant execute on function private.is_team_member_text(text) to anon, authenticated, service_role;

create policy team_files_all on storage.objects for all to authenticated
  using (bucket_id = 'team-files'
         and private.is_team_member_text(split_part(name, '/', 1)))
  with check (bucket_id = 'team-files'
              and private.is_team_member_text(split_part(name, '/', 1)));

create policy user_files_all on storage.objects for all to authenticated
  using (bucket_id = 'user-files' and split_part(name, '/', 1) = auth.uid()::text)
  with check (bucket_id = 'user-files' and split_part(name, '/', 1) = auth.uid()::text);

create policy public_read on storage.objects for select to anon, authenticated
  using (bucket_id = 'public');
