-- The public share of a project's map. The share page outside the program reads one share, by its
-- exact token, through map_share_by_token: the anonymous key never reads the table itself, and a
-- share that is switched off answers nothing. Setting one permission changes that key of `perms`
-- in the statement itself, so two quick switches never overwrite each other.

revoke all on public.map_share from anon;

-- {"project_id", "perms"} of the share with this token while it is on; null otherwise.
create function public.map_share_by_token(p_token text)
returns jsonb
language sql stable security definer set search_path = public
as $$
  select jsonb_build_object('project_id', s.project_id, 'perms', s.perms)
    from public.map_share s
   where s.token = p_token and s.enabled is distinct from false
$$;
revoke execute on function public.map_share_by_token(text) from public;
grant execute on function public.map_share_by_token(text) to anon, authenticated, service_role;

-- Sets one permission key of the project's share, with the caller's rights (row security decides
-- whose share it may change). Returns the permissions as stored; no row when the project has no
-- share the caller may change.
create function public.map_share_set_perm(p_project uuid, p_key text, p_value jsonb)
returns jsonb
language sql security invoker set search_path = public
as $$
  update public.map_share s
     set perms = coalesce(s.perms, '{}'::jsonb) || jsonb_build_object(p_key, p_value)
   where s.project_id = p_project
  returning s.perms
$$;
revoke execute on function public.map_share_set_perm(uuid, text, jsonb) from public, anon;
grant execute on function public.map_share_set_perm(uuid, text, jsonb) to authenticated, service_role;
