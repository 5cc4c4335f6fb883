-- The assistant's stored conversations, one row per conversation with its whole (shortened)
-- message history. A conversation belongs to the user who started it: the row's user is always
-- the caller, and nobody else reads, changes or deletes it, whichever teams they share.
create table public.ai_conversations (
  id text primary key default gen_random_uuid()::text,
  user_id uuid references auth.users (id) on delete cascade,
  team_id uuid references public.teams (id) on delete set null,
  title text not null default '',
  messages jsonb not null default '[]'::jsonb check (jsonb_typeof(messages) = 'array'),
  updated_at timestamptz not null default now()
);
create index ai_conversations_user on public.ai_conversations (user_id, updated_at desc);

-- Whatever the caller sends, the row is theirs.
create function private.ai_conversation_owner() returns trigger
language plpgsql set search_path = public
as $$
begin
  if auth.role() = 'authenticated' then
    new.user_id := auth.uid();
  end if;
  return new;
end
$$;
create trigger ai_conversations_owner before insert or update on public.ai_conversations
  for each row execute function private.ai_conversation_owner();

grant select, insert, update, delete on public.ai_conversations to authenticated;
grant all on public.ai_conversations to service_role;
revoke all on public.ai_conversations from anon;

alter table public.ai_conversations enable row level security;
create policy ai_conversations_own_read on public.ai_conversations for select to authenticated
  using (user_id = auth.uid());
-- A new conversation names a team of the caller's, or none.
create policy ai_conversations_own_insert on public.ai_conversations for insert to authenticated
  with check (user_id = auth.uid() and (team_id is null or private.is_team_member(team_id)));
create policy ai_conversations_own_update on public.ai_conversations for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy ai_conversations_own_delete on public.ai_conversations for delete to authenticated
  using (user_id = auth.uid());

-- The assistant's token quota per team, kept by the backend function "claude" alone (it meters
-- every model request against it). A team without a row has the default grant.
create table public.ai_quota (
  team_id uuid primary key references public.teams (id) on delete cascade,
  used bigint not null default 0,
  total bigint not null default 2000000
);
revoke all on public.ai_quota from anon, authenticated;
grant all on public.ai_quota to service_role;
alter table public.ai_quota enable row level security;
