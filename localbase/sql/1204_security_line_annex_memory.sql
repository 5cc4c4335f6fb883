-- The annex days already filled into a guard line, kept with the line (a sorted array of day
-- keys), so a day the user cleared is not filled again on anyone's computer. Null until the
-- line's first fill.
alter table public.security_lines add column annex_auto_napok jsonb;
