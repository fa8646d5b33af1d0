// The text of the main page's status bar: where the user is (the library, or a filtered
// view of it), the counts (or "loading" before the first grid), the import's progress,
// the selection's size and the last action's message.
import type { Lookup } from '$lib/i18n/catalogue';
import { messageText, type Message } from '$lib/i18n/message';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { statusCountsText } from '$lib/library/media-counts';

export { messageText };

type LibraryView = Pick<LibraryState, 'filterActive' | 'counts' | 'metricsDone' | 'selection' | 'statusMessage'>;

export function statusLine(t: Lookup, lib: LibraryView, importText: Message | null = null): string {
	const parts = [t(lib.filterActive ? 'page.status.filtering' : 'page.library')];
	parts.push(lib.counts ? statusCountsText(t, lib.counts, lib.filterActive) + (lib.metricsDone ? t('page.metrics.done') : '') : t('page.loading'));
	if (importText) parts.push(messageText(t, importText));
	if (lib.selection.count > 0) parts.push(`· ${t('page.selectedCount', { count: lib.selection.count })}`);
	const m = lib.statusMessage;
	if (m) parts.push(messageText(t, m));
	return parts.join(' ');
}
