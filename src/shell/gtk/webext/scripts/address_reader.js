// The isolated world's view of the document's address.
(function () { return document.URL; })
