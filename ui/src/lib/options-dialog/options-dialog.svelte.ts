// The Options dialog's state: a private copy of the options that every control edits,
// the active tab, saving on OK (the host stores the copy), leaving without saving, and
// clearing the thumbnail cache, which takes effect at once. The page's language follows
// the copy while the dialog is open and returns to the stored one when it is left.
import { cloneOptions, FORMAT_GROUPS, type AppOptions } from '$lib/options';

export const OPTION_TABS = ['general', 'formats', 'slideshow', 'print', 'people'] as const;
export type OptionTab = (typeof OPTION_TABS)[number];
export const TAB_LABELS: Record<OptionTab, string> = {
	general: 'options.general',
	formats: 'options.formats',
	slideshow: 'options.slideshow',
	print: 'options.print',
	people: 'options.people'
};

export interface OptionsDialogDeps {
	options: AppOptions;
	onsave: (options: AppOptions) => Promise<void>;
	onclose: () => void;
	setLocale: (locale: string) => void;
	clearThumbnailCache: () => Promise<number>;
	shownError: (e: unknown) => string;
}

// The tab that a key on a tab selects: arrows wrap, Home and End go to the ends.
export function tabForKey(key: string, index: number, count: number): number | null {
	switch (key) {
		case 'ArrowRight':
			return (index + 1) % count;
		case 'ArrowLeft':
			return (index - 1 + count) % count;
		case 'Home':
			return 0;
		case 'End':
			return count - 1;
		default:
			return null;
	}
}

export interface FocusedElement {
	tagName: string;
	type?: string;
	role?: string | null;
}

// Enter saves, except on a button, a tab, a checkbox, a radio button or a slider.
export function enterSaves(el: FocusedElement | null): boolean {
	if (!el) return true;
	const tag = el.tagName.toLowerCase();
	if (tag === 'button' || el.role === 'tab' || el.role === 'button') return false;
	if (tag === 'input' && ['checkbox', 'radio', 'range', 'button', 'submit'].includes((el.type ?? '').toLowerCase())) return false;
	return true;
}

export type FormatGroup = keyof typeof FORMAT_GROUPS;

export class OptionsDialogState {
	working: AppOptions;
	tab = $state<OptionTab>('general');
	saving = $state(false);
	saveError = $state('');
	clearing = $state(false);
	cacheStatus = $state<{ key: string; params?: Record<string, string | number> } | null>(null);

	constructor(private readonly d: OptionsDialogDeps) {
		this.working = $state(cloneOptions(d.options));
	}

	get busy(): boolean {
		return this.saving || this.clearing;
	}

	chooseLocale(locale: 'ja' | 'en'): void {
		this.working.locale = locale;
		this.d.setLocale(locale);
	}

	// A group switch shows the group's own field and sets every member with it.
	setGroup(group: FormatGroup, on: boolean): void {
		for (const key of FORMAT_GROUPS[group]) this.working.formats[key] = on;
	}

	async save(): Promise<void> {
		if (this.busy) return;
		this.saving = true;
		this.saveError = '';
		try {
			await this.d.onsave(cloneOptions(this.working));
			this.d.setLocale(this.working.locale);
			this.d.onclose();
		} catch (e) {
			this.d.setLocale(this.d.options.locale);
			this.saveError = this.d.shownError(e);
		} finally {
			this.saving = false;
		}
	}

	leave(): void {
		if (this.busy) return;
		this.d.setLocale(this.d.options.locale);
		this.d.onclose();
	}

	// Neither OK nor Cancel undoes it. The count is shown with the page locale's digit grouping.
	async clearCache(): Promise<void> {
		if (this.clearing) return;
		this.clearing = true;
		this.cacheStatus = { key: 'options.cachePreparing' };
		try {
			const count = await this.d.clearThumbnailCache();
			this.cacheStatus = { key: 'options.cacheQueued', params: { count } };
		} catch (e) {
			this.cacheStatus = { key: 'options.cacheFailed', params: { error: this.d.shownError(e) } };
		} finally {
			this.clearing = false;
		}
	}
}
