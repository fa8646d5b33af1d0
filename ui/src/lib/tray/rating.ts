// The rating control's numbers: the shown value, and the star a key on a focused star
// chooses (arrows wrap between 1 and 5, Home is 1, End is 5).

// The rating shown: truncated to a whole number within 0..5.
export function shownRating(value: number): number {
	if (!Number.isFinite(value)) return 0;
	return Math.min(5, Math.max(0, Math.trunc(value)));
}

export function ratingForKey(key: string, star: number): number | null {
	switch (key) {
		case 'ArrowRight':
		case 'ArrowUp':
			return star >= 5 ? 1 : star + 1;
		case 'ArrowLeft':
		case 'ArrowDown':
			return star <= 1 ? 5 : star - 1;
		case 'Home':
			return 1;
		case 'End':
			return 5;
	}
	return null;
}

// The tray's tag box: the text reported, or nothing (blank, or nothing selected).
export function tagToAdd(text: string, count: number): string | null {
	const tag = text.trim();
	return tag !== '' && count > 0 ? tag : null;
}

// The tray's automatic-tag group: shown for a selection when its review can be opened,
// and there are tags to show or several items to review.
export function autoTagGroupShown(count: number, canReview: boolean, tags: number): boolean {
	return count > 0 && canReview && (tags > 0 || count > 1);
}
