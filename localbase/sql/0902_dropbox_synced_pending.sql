-- A sync record is written before its photo is appended to the location, marked pending, and
-- marked done once the photo is there: a sync stopped between the two steps resumes from the
-- record on its next run instead of fetching and appending the file a second time.
alter table public.dropbox_synced_files add column pending boolean not null default false;
