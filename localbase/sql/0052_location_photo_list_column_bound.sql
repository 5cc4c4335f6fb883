-- The 2,000-photo bound of a location holds for every write, not only for the append procedure:
-- an insert or a plain update of the photo list past it is refused with the procedure's own
-- error (54000). Rows stored before are not checked again until their list is written.
create or replace function private.check_location_photo_count() returns trigger
language plpgsql
as $$
begin
  if coalesce(cardinality(new.kepek), 0) > 2000 then
    raise exception 'a location keeps at most 2000 photos' using errcode = '54000';
  end if;
  return new;
end
$$;
create trigger locations_photo_count before insert or update of kepek on public.locations
  for each row execute function private.check_location_photo_count();
