// Part of a text, for reading a large one a piece at a time: the isolated
// world's own String.prototype, which no page script can reach.
(function (text, start, end) { return text.substring(start, end); })
