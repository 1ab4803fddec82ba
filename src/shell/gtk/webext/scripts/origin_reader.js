// The isolated world's view of the document's origin.
(function () { return self.origin; })
