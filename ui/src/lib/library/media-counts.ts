// How many photos and how many videos a stretch of the grid holds, and how the page
// writes such counts: photos and videos apart wherever both are there, in the right
// number, and "items" only for an empty stretch.
import type { Lookup } from '$lib/i18n/catalogue';
import { flagVideo, type FolderGroup } from './grid-reply';
import { groupSizes } from './layout';

export interface MediaCounts {
	photos: number;
	videos: number;
}

export function countMedia(flags: ArrayLike<number>, from = 0, to = flags.length): MediaCounts {
	let videos = 0;
	for (let i = from; i < to; i++) if (flagVideo(flags[i])) videos++;
	return { photos: to - from - videos, videos };
}

// The counts of each folder group, grouped by folder (where groups are runs of the grid).
export function groupMediaCounts(groups: readonly FolderGroup[], flags: ArrayLike<number>): MediaCounts[] {
	let start = 0;
	return groupSizes(groups, flags.length, true).map((size) => {
		const counts = countMedia(flags, start, start + size);
		start += size;
		return counts;
	});
}

export function mediaCountText(t: Lookup, c: MediaCounts): string {
	if (c.photos > 0 && c.videos > 0) return t('page.count.media', { photos: c.photos, videos: c.videos });
	if (c.videos > 0) return t('page.count.videos', { count: c.videos });
	if (c.photos > 0) return t('page.count.photos', { count: c.photos });
	return t('page.count.items', { count: 0 });
}

// The counts part of the status bar; a filter that matches nothing says so.
export function statusCountsText(t: Lookup, c: MediaCounts & { folders: number }, filtered: boolean): string {
	if (filtered && c.photos + c.videos === 0) return t('page.filter.none');
	return t('page.status.counts', { media: mediaCountText(t, c), folders: c.folders });
}
