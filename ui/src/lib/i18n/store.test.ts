// The message store: switching the locale, the reactive lookup and the one-time lookup.
import { describe, expect, it, vi } from 'vitest';
import { CATALOGUE } from './catalogue';
import { helpTip, MessageStore } from './store.svelte';

function store() {
	const doc = { documentElement: { lang: 'ja' } };
	return { doc, store: new MessageStore(CATALOGUE, () => doc) };
}

describe('MessageStore', () => {
	it('starts in Japanese', () => {
		const { store: s } = store();
		expect(s.locale).toBe('ja');
		expect(s.t('page.menuFile')).toBe(CATALOGUE.ja['page.menuFile']);
	});

	it('switches every text read through t, and the document language', () => {
		const { doc, store: s } = store();
		const before = s.t;
		expect(s.setLocale('en')).toBe(true);
		expect(s.t).not.toBe(before);
		expect(s.t('page.msg.tagAdded', { tag: 'sea' })).toBe('Added the tag “sea”');
		expect(doc.documentElement.lang).toBe('en');
	});

	it('leaves a text obtained with translate in the language it had', () => {
		const { store: s } = store();
		const first = s.translate('page.loading');
		s.setLocale('en');
		expect(first).toBe(CATALOGUE.ja['page.loading']);
		expect(s.translate('page.loading')).toBe(CATALOGUE.en['page.loading']);
	});

	it.each(['fr', '', 'EN', 'ja-JP'])('refuses the locale code %j and keeps the current one', (code) => {
		const { doc, store: s } = store();
		s.setLocale('en');
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		expect(s.setLocale(code)).toBe(false);
		warn.mockRestore();
		expect(s.locale).toBe('en');
		expect(doc.documentElement.lang).toBe('en');
	});

	it('works without a document', () => {
		const s = new MessageStore(CATALOGUE, () => null);
		expect(s.setLocale('en')).toBe(true);
		expect(s.locale).toBe('en');
	});
});

describe('helpTip', () => {
	it('gives the text only while help tips are on', () => {
		expect(helpTip('Zoom', true)).toBe('Zoom');
		expect(helpTip('Zoom', false)).toBeUndefined();
	});
});
