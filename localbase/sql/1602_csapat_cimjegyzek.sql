-- The crew of a team as mail recipients: each member's profile address and full name, for the
-- composer's address suggestions. Only a member of the team is answered; anyone else gets an
-- empty list, and anonymous callers may not call it at all.
create function public.csapat_cimjegyzek(p_team uuid) returns jsonb
language sql stable security definer set search_path = public
as $$
  select coalesce(jsonb_agg(jsonb_build_object('email', c.email, 'nev', c.nev)
                            order by c.nev, c.email), '[]'::jsonb)
    from (select coalesce(nullif(btrim(p.email), ''), u.email::text) as email,
                 coalesce(p.teljes_nev, '') as nev
            from public.team_members m
            join auth.users u on u.id = m.user_id
            left join public.profiles p on p.id = m.user_id
           where m.team_id = p_team
             and private.is_team_member(p_team)) c
   where c.email is not null and btrim(c.email) <> ''
$$;

revoke execute on function public.csapat_cimjegyzek(uuid) from public, anon;
grant execute on function public.csapat_cimjegyzek(uuid) to authenticated, service_role;
