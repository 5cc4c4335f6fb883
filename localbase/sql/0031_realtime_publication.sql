-- Tables whose changes reach realtime subscribers: the publication the hosted realtime service
-- reads. Team membership rows carry each member's rights.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end
$$;
alter publication supabase_realtime add table public.team_members;
